// tessel51 as a child process with pipes on its standard streams, for the tests
// of serve (TESSEL51_EXE names the program).
#pragma once

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "plugin/tests/packet_client.h"

namespace tessel {

// The tessel51 program under test, with pipes to its standard input, output and
// error. Killed if a test leaves it running.
class ServeProcess {
public:
    // closeOutput: the program starts with its standard output closed; input, when
    // not negative, is its standard input instead of a pipe (a terminal, say).
    explicit ServeProcess(const std::vector<std::string>& args, bool closeOutput = false,
                          int input = -1) {
        int in[2], out[2], err[2];
        if (::pipe(in) != 0 || ::pipe(out) != 0 || ::pipe(err) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(input >= 0 ? input : in[0], STDIN_FILENO);
            ::dup2(out[1], STDOUT_FILENO);
            ::dup2(err[1], STDERR_FILENO);
            for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]}) ::close(fd);
            if (closeOutput) ::close(STDOUT_FILENO);
            std::vector<char*> argv;
            std::string exe = TESSEL51_EXE;
            argv.push_back(exe.data());
            std::vector<std::string> copy = args;
            for (std::string& a : copy) argv.push_back(a.data());
            argv.push_back(nullptr);
            ::execv(exe.c_str(), argv.data());
            ::_exit(127);
        }
        ::close(in[0]);
        ::close(out[1]);
        ::close(err[1]);
        in_ = in[1];
        out_ = out[0];
        err_ = err[0];
    }
    ~ServeProcess() {
        CloseInput();
        if (pid_ > 0 && !exited_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        for (int fd : {out_, err_}) {
            if (fd >= 0) ::close(fd);
        }
    }

    // The first line on standard error (without its line feed), "" on time-out.
    std::string ErrorLine(int timeoutMs = testing_util::kClientWaitMs) {
        std::string line;
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (std::chrono::steady_clock::now() < end) {
            pollfd p{err_, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0) continue;
            char c;
            if (::read(err_, &c, 1) != 1) break;
            if (c == '\n') return line;
            line += c;
        }
        return line;
    }
    // The next line on standard error that starts with prefix, "" on time-out
    // (lines before it are skipped).
    std::string ErrorLineStartingWith(const std::string& prefix,
                                      int timeoutMs = testing_util::kClientWaitMs) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (std::chrono::steady_clock::now() < end) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                end - std::chrono::steady_clock::now());
            std::string line = ErrorLine(static_cast<int>(left.count()) + 1);
            if (line.rfind(prefix, 0) == 0) return line;
        }
        return "";
    }
    bool Write(const void* data, size_t size) {
        return ::write(in_, data, size) == static_cast<ssize_t>(size);
    }
    void CloseInput() {
        if (in_ >= 0) ::close(in_);
        in_ = -1;
    }
    // Everything on standard output until it closes (bounded).
    testing_util::Bytes ReadAllOutput(int timeoutMs = 20000) {
        testing_util::Bytes all;
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (std::chrono::steady_clock::now() < end) {
            pollfd p{out_, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0) continue;
            uint8_t buf[65536];
            const ssize_t n = ::read(out_, buf, sizeof buf);
            if (n <= 0) break;
            all.insert(all.end(), buf, buf + n);
        }
        return all;
    }
    void Signal(int sig) { ::kill(pid_, sig); }
    // The exit status once the program has ended within timeoutMs; -1 otherwise.
    int Wait(int timeoutMs = testing_util::kClientWaitMs) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (std::chrono::steady_clock::now() < end) {
            int status = 0;
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                exited_ = true;
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return -1;
    }

private:
    pid_t pid_ = -1;
    int in_ = -1;
    int out_ = -1;
    int err_ = -1;
    bool exited_ = false;
};

}  // namespace tessel
