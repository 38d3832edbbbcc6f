// Stand-in for merge.exe in the tests: records how it was called (standin.h).
#include "standin.h"

int main(int argc, char** argv) { return standin::run("MERGE", argc, argv); }
