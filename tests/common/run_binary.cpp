/*
 * Runs a program as a child process, on pipes or on a pseudo-terminal, and collects its output,
 * its errors and how it ended. The parent prepares arguments, environment and descriptors before
 * the fork, learns through a separate pipe whether exec worked, then loops: it fires the events
 * that are due, checks for exit or timeout, and reads what has arrived. Reading goes on while the
 * program runs, because a full pipe would otherwise block it. After the exit a short drain
 * collects the remaining output.
 */
#include "common/run_binary.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

extern char** environ;

namespace zumbra::testing {

namespace {

using Clock = std::chrono::steady_clock;

// Longest wait for output that is still on its way after the program ended
// (a child of it may keep a pipe open; it is not waited for).
constexpr int kDrainMs = 200;

long msSince(Clock::time_point start) {
  return static_cast<long>(
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
}

// The "=" check keeps the name "PATH" from matching an entry such as "PATHS=x".
bool hasName(const std::string& entry, const std::string& name) {
  return entry.size() > name.size() && entry.compare(0, name.size(), name) == 0 &&
         entry[name.size()] == '=';
}

// Inherited entries that are unset or replaced are dropped first and the new values added after,
// so a name in both lists ends up set.
std::vector<std::string> buildEnvironment(const RunRequest& request) {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    std::string entry = *e;
    bool drop = false;
    for (const std::string& name : request.unsetEnv) drop = drop || hasName(entry, name);
    for (const auto& [name, value] : request.setEnv) drop = drop || hasName(entry, name);
    if (!drop) env.push_back(entry);
  }
  // A name given twice takes its last value.
  for (std::size_t i = 0; i < request.setEnv.size(); ++i) {
    bool later = false;
    for (std::size_t j = i + 1; j < request.setEnv.size(); ++j)
      later = later || request.setEnv[j].first == request.setEnv[i].first;
    if (!later) env.push_back(request.setEnv[i].first + "=" + request.setEnv[i].second);
  }
  return env;
}

// The pointers lead into `texts`, which must stay alive and unchanged until exec.
std::vector<char*> pointers(std::vector<std::string>& texts) {
  std::vector<char*> out;
  for (std::string& t : texts) out.push_back(t.data());
  out.push_back(nullptr);
  return out;
}

// Resetting to -1 makes a second call on the same variable harmless; copies of the descriptor held
// elsewhere are not reset.
void closeFd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// Gives up quietly on an error, such as a reader that has gone, and does nothing for a descriptor
// of -1.
void writeAll(int fd, const std::string& data) {
  std::size_t done = 0;
  while (fd >= 0 && done < data.size()) {
    ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    done += static_cast<std::size_t>(n);
  }
}

// Reads what is waiting on `fd` into `out`; false at end of input (or EIO
// of a terminal whose other side is closed).
bool readSome(int fd, std::string& out) {
  char buffer[4096];
  ssize_t n = ::read(fd, buffer, sizeof buffer);
  if (n > 0) {
    out.append(buffer, static_cast<std::size_t>(n));
    return true;
  }
  // An interrupted or empty read is not the end of input, so the caller keeps the descriptor open.
  return n < 0 && (errno == EINTR || errno == EAGAIN);
}

struct Terminal {
  int master = -1;
  int slave = -1;
};

bool sameModes(const termios& a, const termios& b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_lflag == b.c_lflag &&
         a.c_cc[VMIN] == b.c_cc[VMIN] && a.c_cc[VTIME] == b.c_cc[VTIME];
}

bool openTerminal(Terminal& t) {
  t.master = posix_openpt(O_RDWR | O_NOCTTY);
  if (t.master < 0 || grantpt(t.master) != 0 || unlockpt(t.master) != 0) return false;
  const char* name = ptsname(t.master);
  if (!name) return false;
  // O_NOCTTY keeps the test process from taking this as its own controlling terminal; the child
  // claims it later.
  t.slave = ::open(name, O_RDWR | O_NOCTTY);
  if (t.slave < 0) return false;
  termios mode{};
  if (tcgetattr(t.slave, &mode) == 0) {
    // The program's bytes as written, and no echo of the test's input.
    mode.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    mode.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL);
    tcsetattr(t.slave, TCSANOW, &mode);
  }
  winsize size{};
  size.ws_row = 25;
  size.ws_col = 80;
  ioctl(t.slave, TIOCSWINSZ, &size);
  return true;
}

}  // namespace

RunResult runBinary(const RunRequest& request) {
  RunResult result;
  // A program that ends before reading its input must not end the test.
  static const bool pipeSignalIgnored = [] {
    std::signal(SIGPIPE, SIG_IGN);
    return true;
  }();
  (void)pipeSignalIgnored;

  std::vector<std::string> args;
  args.push_back(request.program.empty() ? std::string(ZUMBRA_BINARY) : request.program);
  for (const std::string& a : request.arguments) args.push_back(a);
  std::vector<std::string> env = buildEnvironment(request);
  std::vector<char*> argv = pointers(args);
  std::vector<char*> envp = pointers(env);

  bool eventInput = false;
  for (const RunEvent& e : request.events) eventInput = eventInput || !e.input.empty();
  // Known before the fork, because without any input the child gets /dev/null and no input pipe is
  // made.
  bool wantInput = !request.input.empty() || eventInput;

  Terminal term;
  // A second descriptor of the terminal's master side keeps the terminal
  // alive after the program ended, so its modes can be read then.
  int modeFd = -1;
  termios startModes{};
  int outPipe[2] = {-1, -1};
  int errPipe[2] = {-1, -1};
  int inPipe[2] = {-1, -1};
  int execPipe[2] = {-1, -1};
  if (request.terminal) {
    if (!openTerminal(term)) {
      result.err = "cannot open a pseudo-terminal";
      return result;
    }
    modeFd = ::fcntl(term.master, F_DUPFD_CLOEXEC, 0);
    if (modeFd < 0 || tcgetattr(term.slave, &startModes) != 0) {
      result.err = "cannot read the terminal's modes";
      return result;
    }
  } else if (pipe2(outPipe, O_CLOEXEC) != 0 || (wantInput && pipe2(inPipe, O_CLOEXEC) != 0)) {
    result.err = "cannot make pipes";
    return result;
  }
  // Both ends of the exec pipe close on exec: a successful start shows up as end of input, a
  // failed one as an errno value.
  if (pipe2(errPipe, O_CLOEXEC) != 0 || pipe2(execPipe, O_CLOEXEC) != 0) {
    result.err = "cannot make pipes";
    return result;
  }
  int devNull = ::open("/dev/null", O_RDONLY | O_CLOEXEC);

  pid_t pid = fork();
  if (pid == 0) {
    // Only async-signal-safe calls from here to exec.
    setsid();
    // The signal mask and ignored signals survive exec, so both are put back for the program to
    // start with the usual behaviour.
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    std::signal(SIGPIPE, SIG_DFL);
    if (request.terminal) {
      // Only a session leader without a controlling terminal can claim one, so this has to follow
      // `setsid`.
      ioctl(term.slave, TIOCSCTTY, 0);
      dup2(term.slave, STDIN_FILENO);
      dup2(term.slave, STDOUT_FILENO);
    } else {
      dup2(wantInput ? inPipe[0] : devNull, STDIN_FILENO);
      dup2(outPipe[1], STDOUT_FILENO);
    }
    dup2(request.terminal && request.errorToTerminal ? term.slave : errPipe[1], STDERR_FILENO);
    if (!request.workingDirectory.empty() && chdir(request.workingDirectory.c_str()) != 0) {
      int error = errno;
      ssize_t ignored = ::write(execPipe[1], &error, sizeof error);
      (void)ignored;
      _exit(127);
    }
    // No search through PATH takes place, and a relative program path is resolved against the new
    // working directory.
    execve(argv[0], argv.data(), envp.data());
    int error = errno;
    ssize_t ignored = ::write(execPipe[1], &error, sizeof error);
    (void)ignored;
    // `_exit` skips the exit handlers and stdio buffers copied from the test process.
    _exit(127);
  }

  closeFd(devNull);
  // The parent's copies of the child's ends must go, or the reads would never see end of input;
  // the exec read below would block for good.
  closeFd(execPipe[1]);
  closeFd(errPipe[1]);
  closeFd(term.slave);
  closeFd(outPipe[1]);
  closeFd(inPipe[0]);
  int outFd = request.terminal ? term.master : outPipe[0];
  int errFd = errPipe[0];
  int inFd = request.terminal ? term.master : inPipe[1];

  if (pid < 0) {
    result.err = "fork failed";
    closeFd(outFd);
    closeFd(errFd);
    if (!request.terminal) closeFd(inFd);
    closeFd(execPipe[0]);
    closeFd(modeFd);
    return result;
  }

  int execError = 0;
  // Waits until the child has started the program or failed. After a failure the loop below still
  // runs and collects exit code 127.
  if (::read(execPipe[0], &execError, sizeof execError) == sizeof execError) {
    result.err = std::string("cannot start: ") + std::strerror(execError);
  }
  closeFd(execPipe[0]);

  Clock::time_point start = Clock::now();
  writeAll(inFd, request.input);
  auto endInput = [&] {
    // The terminal's input descriptor is also its output descriptor, so closing it here would lose
    // the output.
    if (request.terminal) return;
    closeFd(inPipe[1]);
    inFd = -1;
  };
  if (!eventInput) endInput();

  std::size_t nextEvent = 0;
  int status = 0;
  bool exited = false;
  long exitedAt = 0;
  for (;;) {
    // Events whose trigger has come.
    while (nextEvent < request.events.size()) {
      // Events fire strictly in order: one that is not due holds back those after it.
      // `afterOutput` is searched in all output so far, not just the newest.
      const RunEvent& e = request.events[nextEvent];
      if (msSince(start) < e.afterMs) break;
      if (!e.afterOutput.empty() && result.out.find(e.afterOutput) == std::string::npos) break;
      if (!e.input.empty()) writeAll(inFd, e.input);
      // Once the child has been waited for, its process number may belong to another process, so
      // no signal is sent.
      if (e.signal != 0 && !exited) kill(pid, e.signal);
      if (e.closeOutput && !request.terminal && outFd >= 0) {
        // Output already waiting is saved before the close; later writes by the program find no
        // reader.
        pollfd waiting{outFd, POLLIN, 0};
        while (::poll(&waiting, 1, 0) > 0 && (waiting.revents & POLLIN) &&
               readSome(outFd, result.out)) {
        }
        closeFd(outFd);
      }
      ++nextEvent;
      // Input ends as soon as no later event carries any, even if signals or closes are still to
      // come.
      bool moreInput = false;
      for (std::size_t i = nextEvent; i < request.events.size(); ++i)
        moreInput = moreInput || !request.events[i].input.empty();
      if (!moreInput) endInput();
    }

    if (!exited) {
      // WNOHANG keeps the loop free to read output and fire events while the program runs.
      pid_t done = waitpid(pid, &status, WNOHANG);
      if (done == pid) {
        exited = true;
        exitedAt = msSince(start);
      } else if (msSince(start) >= request.timeoutMs) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        result.timedOut = true;
        exited = true;
        exitedAt = msSince(start);
      }
    }
    if (exited && outFd < 0 && errFd < 0) break;
    if (exited && msSince(start) - exitedAt > kDrainMs) break;

    pollfd fds[2];
    int count = 0;
    if (outFd >= 0) fds[count++] = {outFd, POLLIN, 0};
    if (errFd >= 0) fds[count++] = {errFd, POLLIN, 0};
    // The short timeout brings the loop back to events, exit and time limit even when no output
    // comes.
    int ready = count > 0 ? poll(fds, static_cast<nfds_t>(count), exited ? 20 : 10) : 0;
    // With both descriptors closed there is nothing to poll, so this pause keeps the loop from
    // spinning.
    if (count == 0) usleep(10000);
    if (ready <= 0) {
      if (exited && ready == 0) break;  // nothing more on its way
      continue;
    }
    for (int i = 0; i < count; ++i) {
      // A hang-up may come with data still unread, so it is read like ordinary input until
      // `readSome` reports the end.
      if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      bool isOut = fds[i].fd == outFd;
      std::string& sink = isOut ? result.out : result.err;
      if (!readSome(fds[i].fd, sink)) {
        if (!isOut) {
          closeFd(errFd);
        } else {
          // On a terminal, input and output share the descriptor.
          if (request.terminal) inFd = -1;
          closeFd(outFd);
        }
      }
    }
  }
  closeFd(outFd);
  closeFd(errFd);
  if (!request.terminal) closeFd(inPipe[1]);
  if (modeFd >= 0) {
    termios endModes{};
    // Compares with the modes taken before the fork, so a program that changes them and does not
    // restore them gives false.
    result.terminalModesKept = tcgetattr(modeFd, &endModes) == 0 && sameModes(startModes, endModes);
    closeFd(modeFd);
  }

  // Just one of the two fields is set; after a timeout it is normally the signal, SIGKILL.
  if (WIFEXITED(status)) {
    result.exitCode = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    result.termSignal = WTERMSIG(status);
  }
  return result;
}

RunResult runZumbra(std::vector<std::string> arguments,
                    std::vector<std::pair<std::string, std::string>> setEnv) {
  RunRequest request;
  request.arguments = std::move(arguments);
  request.setEnv = std::move(setEnv);
  return runBinary(request);
}

}  // namespace zumbra::testing
