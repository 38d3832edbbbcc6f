/* hello.c: greets the world, or whoever is named.
 * Usage: hello [name]
 * $Id: hello.c%v 1.3 2024/05/03 10:15:00 alice Exp alice $
 * Report bugs to <bugs@example.org>.
 */
#include <stdio.h>

static const char* greeting = "Hello";

int main(int argc, char** argv)
{
    const char* name = argc > 1 ? argv[1] : "world";
    printf("%s, %s\n", greeting, name);
    return ferror(stdout) ? 1 : 0;
}
