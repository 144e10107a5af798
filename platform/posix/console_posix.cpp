// On Linux the debug console is standard error: the terminal the program was
// started from. A duplicate descriptor keeps it apart from later redirections.
#include "platform/console.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace tessel::platform {

ConsoleHandle OpenDebugConsoleWindow(const char* /*title*/, int /*x*/, int /*y*/) {
    int fd = fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
    return fd < 0 ? 0 : static_cast<ConsoleHandle>(fd);
}

void WriteDebugConsole(ConsoleHandle console, const char* text, size_t length) {
    if (console <= 0) return;
    int fd = static_cast<int>(console);
    while (length > 0) {
        ssize_t written = write(fd, text, length);
        if (written < 0) {
            if (errno == EINTR) continue;
            return;
        }
        text += written;
        length -= static_cast<size_t>(written);
    }
}

}  // namespace tessel::platform
