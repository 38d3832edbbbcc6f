// Capturing a standard stream: its descriptor is pointed at a temporary file
// for the call and put back afterwards, however the call ends.
#include "tests/support/capture.h"

#include <unistd.h>
#include <cstdio>
#include <stdexcept>

namespace dvk::test {

namespace {

// Points a stream's descriptor at a file until it goes.
class Redirection {
public:
    Redirection(std::FILE* stream, std::FILE* file) : stream_(stream), fd_(fileno(stream))
    {
        std::fflush(stream_);
        saved_ = dup(fd_);
        if (saved_ >= 0 && dup2(fileno(file), fd_) >= 0) return;
        if (saved_ >= 0) close(saved_);
        throw std::runtime_error("cannot redirect a stream");
    }
    ~Redirection()
    {
        std::fflush(stream_);
        dup2(saved_, fd_);
        close(saved_);
    }
    Redirection(const Redirection&) = delete;
    Redirection& operator=(const Redirection&) = delete;

private:
    std::FILE* stream_;
    int fd_;
    int saved_ = -1;
};

std::string captured(std::FILE* stream, const std::function<void()>& call)
{
    std::FILE* file = std::tmpfile();
    if (file == nullptr) throw std::runtime_error("cannot make a capture file");
    try {
        Redirection redirection(stream, file);
        call();
    } catch (...) {
        std::fclose(file);
        throw;
    }
    std::string text;
    std::rewind(file);
    char block[4096];
    for (std::size_t count; (count = std::fread(block, 1, sizeof block, file)) > 0;)
        text.append(block, count);
    std::fclose(file);
    return text;
}

}  // namespace

std::string captured_stderr(const std::function<void()>& call) { return captured(stderr, call); }
std::string captured_stdout(const std::function<void()>& call) { return captured(stdout, call); }

}  // namespace dvk::test
