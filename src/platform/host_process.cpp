#include "platform/host_process.h"

#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <cstring>

#include "platform/dos_errors.h"
#include "platform/host_terminal.h"
#include "platform/shell_words.h"

extern char** environ;

namespace zumbra {

namespace {

constexpr char kShell[] = "/bin/sh";

bool isBlank(char c) {
  return c == ' ' || c == '\t';
}

char lowerAscii(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// Characters that end a word of the shell outside quotes.
bool endsShellWord(char c) {
  return isBlank(c) || c == '\n' || c == ';' || c == '&' || c == '|' || c == '<' || c == '>' ||
         c == '(' || c == ')';
}

int startErrorFromErrno(int error, const std::string& program) {
  switch (error) {
    case ENOENT:
      return notFoundCode(program);
    case ENOTDIR:
    case ELOOP:
    case ENAMETOOLONG:
      return dos::kPathNotFound;
    case EACCES:
    case EPERM:
    case ETXTBSY:
    case EISDIR:
      return dos::kAccessDenied;
    case EMFILE:
    case ENFILE:
      return dos::kTooManyOpenFiles;
    case ENOEXEC:
      return 11;  // invalid format
    case E2BIG:
      return 10;  // invalid environment (the arguments do not fit)
    default:
      return 8;  // insufficient memory and everything else
  }
}

ProgramResult startError(int error, const std::string& program) {
  ProgramResult result;
  result.started = false;
  result.startError = startErrorFromErrno(error, program);
  return result;
}

// What the child reports through the error pipe when it does not exec.
struct ChildFailure {
  // kSetup: the surroundings could not be made (a start error); kExec: a
  // program started without the shell could not be, and the shell is to
  // run the line instead, so that it reports as it always did.
  enum Stage : int { kSetup, kExec } stage;
  int error;
};

[[noreturn]] void failChild(int errorFd, ChildFailure::Stage stage, int error) {
  ChildFailure failure{stage, error};
  ssize_t ignored = write(errorFd, &failure, sizeof failure);
  (void)ignored;
  _exit(127);
}

// The environment of a program started without the shell: the caller's,
// with PWD as /bin/sh would export it in the working directory. Made
// before the child starts; the child only fills `cwdEntry` and one slot.
struct DirectEnvironment {
  std::vector<char*> entries;          // the caller's entries but PWD, a slot, null
  const char* inheritedPwd = nullptr;  // the value of the caller's PWD
  char* inheritedEntry = nullptr;      // its whole entry
  std::vector<char> cwdEntry;          // "PWD=" and room for the directory
};

void makeDirectEnvironment(DirectEnvironment& env) {
  for (char** entry = environ; entry && *entry; ++entry) {
    if (std::strncmp(*entry, "PWD=", 4) == 0) {
      // The last one is the one the shell takes.
      env.inheritedEntry = *entry;
      env.inheritedPwd = *entry + 4;
    } else {
      env.entries.push_back(*entry);
    }
  }
  env.entries.push_back(nullptr);  // the PWD slot
  env.entries.push_back(nullptr);
  env.cwdEntry.assign(4 + PATH_MAX + 1, '\0');
  std::memcpy(env.cwdEntry.data(), "PWD=", 4);
}

// In the child, after it entered its directory: PWD as the shell sets it,
// the caller's one when it names this directory, else the physical path.
// False when the directory cannot be told (the shell then deals with it).
bool settlePwd(DirectEnvironment& env) {
  char*& slot = env.entries[env.entries.size() - 2];
  if (env.inheritedPwd && env.inheritedPwd[0] == '/') {
    struct stat named {};
    struct stat here {};
    if (stat(env.inheritedPwd, &named) == 0 && stat(".", &here) == 0 &&
        named.st_dev == here.st_dev && named.st_ino == here.st_ino) {
      slot = env.inheritedEntry;
      return true;
    }
  }
  // The system call itself: the library's getcwd may allocate.
  long got = syscall(SYS_getcwd, env.cwdEntry.data() + 4, env.cwdEntry.size() - 5);
  if (got <= 0 || env.cwdEntry[4] != '/') return false;
  slot = env.cwdEntry.data();
  return true;
}

// Only system calls between vfork and exec: the child shares the memory
// of this program and writes nothing of it but the PWD entry of a direct
// environment, made for it.
[[noreturn]] void execChild(const char* program, char* const* argv, int nullFd, bool quietStderr,
                            bool quietStdout, const char* directory, rlim_t fileSizeLimit,
                            int errorFd, DirectEnvironment* direct) {
  setpgid(0, 0);
  if (fileSizeLimit != 0) {
    // A child never writes a file larger than the limit: its write fails
    // (SIGXFSZ at its default ends it), however much it is handed.
    struct rlimit limit {};
    if (getrlimit(RLIMIT_FSIZE, &limit) == 0 &&
        (limit.rlim_max == RLIM_INFINITY || fileSizeLimit < limit.rlim_max)) {
      limit.rlim_cur = fileSizeLimit;
      if (limit.rlim_max != RLIM_INFINITY && limit.rlim_cur > limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
      }
      setrlimit(RLIMIT_FSIZE, &limit);
    }
  }
  if (dup2(nullFd, STDIN_FILENO) < 0 || (quietStderr && dup2(nullFd, STDERR_FILENO) < 0) ||
      (quietStdout && dup2(nullFd, STDOUT_FILENO) < 0)) {
    failChild(errorFd, ChildFailure::kSetup, errno);
  }
  // A working directory that cannot be entered is a path not found, not
  // a missing program.
  if (directory && chdir(directory) != 0) failChild(errorFd, ChildFailure::kSetup, ENOTDIR);
  if (direct && !settlePwd(*direct)) failChild(errorFd, ChildFailure::kExec, 0);
  struct sigaction action {};
  sigemptyset(&action.sa_mask);
  action.sa_handler = SIG_DFL;
  // The child shares this program's memory until it execs: none of this
  // program's handlers may run in it meanwhile. Every signal is blocked
  // (by the parent, before the child was made), and each one this program
  // handles goes back to its default before the mask is cleared, as exec
  // would do; ignored ones stay ignored.
  for (int sig = 1; sig < NSIG; ++sig) {
    struct sigaction current {};
    if (sigaction(sig, nullptr, &current) != 0) continue;
    if (current.sa_handler != SIG_DFL && current.sa_handler != SIG_IGN) {
      sigaction(sig, &action, nullptr);
    }
  }
  sigaction(SIGPIPE, &action, nullptr);
  // The child runs in a background process group of the terminal. Reading
  // it fails instead of stopping the child, and writing it or changing its
  // mode works even under "stty tostop", so a child never hangs the run.
  action.sa_handler = SIG_IGN;
  sigaction(SIGTTIN, &action, nullptr);
  sigaction(SIGTTOU, &action, nullptr);
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  // Descriptors of this program that were opened without O_CLOEXEC are no
  // business of the child.
  close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
  if (direct) {
    execve(program, argv, direct->entries.data());
    failChild(errorFd, ChildFailure::kExec, errno);
  }
  execv(program, argv);
  failChild(errorFd, ChildFailure::kSetup, errno);
}

// What the child needs, made before it starts.
struct ChildSetup {
  const char* program;
  char* const* argv;
  int nullFd;
  bool quietStderr;
  bool quietStdout;
  const char* directory;
  rlim_t fileSizeLimit;
  int readEnd;                // of the error pipe: the parent's
  int writeEnd;               // the child's
  DirectEnvironment* direct;  // null: the caller's environment as it is
};

// Starts the child with vfork; its pid, or -1 with errno. A function of
// its own, so that nothing of the caller lives across the vfork.
[[gnu::noinline]] pid_t startChild(const ChildSetup& setup) {
  pid_t pid = vfork();
  if (pid == 0) {
    close(setup.readEnd);
    execChild(setup.program, setup.argv, setup.nullFd, setup.quietStderr, setup.quietStdout,
              setup.directory, setup.fileSizeLimit, setup.writeEnd, setup.direct);
  }
  return pid;
}

ProgramResult waitForChild(pid_t pid) {
  ProgramResult result;
  result.started = true;
  for (;;) {
    int status = 0;
    pid_t done = waitpid(pid, &status, WUNTRACED);
    if (done < 0) {
      if (errno == EINTR) continue;
      // The child was reaped elsewhere; its exit code is lost.
      result.exitCode = 255;
      return result;
    }
    if (WIFSTOPPED(status)) {
      // A child that stops for the terminal would wait for ever.
      int sig = WSTOPSIG(status);
      if (sig == SIGTTIN || sig == SIGTTOU) kill(-pid, SIGKILL);
      continue;
    }
    if (WIFEXITED(status)) {
      result.exitCode = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
      result.exitCode = 128 + WTERMSIG(status);
    }
    return result;
  }
}

// Runs `argv` with `program`. With `direct` (a program started without the
// shell) an exec that fails is reported in `execFailed` instead of as a
// start error, so that the caller hands the line to the shell.
ProgramResult runChild(const std::string& program, const std::vector<std::string>& argv,
                       const ProgramOptions& options, bool quietStderr, bool outputToNull = false,
                       DirectEnvironment* direct = nullptr, bool* execFailed = nullptr) {
  const std::string& directory = options.workingDirectory;
  if (program.empty()) return startError(ENOENT, program);
  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);

  int nullFd = open("/dev/null", O_RDWR | O_CLOEXEC);
  if (nullFd < 0) return startError(errno, program);
  int errorPipe[2];
  if (pipe2(errorPipe, O_CLOEXEC) != 0) {
    int error = errno;
    close(nullFd);
    return startError(error, program);
  }

  HostTerminal& terminal = HostTerminal::current();
  terminal.suspendForChild();
  // Once nobody reads the console, the child's output goes nowhere instead
  // of killing it with SIGPIPE in the middle of its work.
  const bool quietStdout = terminal.outputClosed() || options.quiet || outputToNull;
  // vfork: no copy of this program's page tables, and no copy-on-write
  // fault on every page it writes afterwards. An archiver runs once per
  // archive, and a fork cost the run more than the archiver itself on
  // small archives. The child only makes system calls until it execs.
  sigset_t all;
  sigset_t before;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &before);
  ChildSetup setup{program.c_str(),
                   args.data(),
                   nullFd,
                   quietStderr || options.quiet,
                   quietStdout,
                   directory.empty() ? nullptr : directory.c_str(),
                   static_cast<rlim_t>(options.fileSizeLimit),
                   errorPipe[0],
                   errorPipe[1],
                   direct};
  pid_t pid = startChild(setup);
  int forkError = errno;
  // SIGIO only tells of directory changes, which the cache reads after
  // the child anyway: held back while it runs, it wakes this program for
  // none of the files the child writes.
  sigset_t whileChildRuns = before;
  sigaddset(&whileChildRuns, SIGIO);
  pthread_sigmask(SIG_SETMASK, &whileChildRuns, nullptr);
  close(errorPipe[1]);
  close(nullFd);
  ProgramResult result;
  if (pid < 0) {
    result = startError(forkError, program);
  } else {
    // Also here, so that the group exists before the child has run.
    setpgid(pid, pid);
    terminal.setChildGroup(pid);
    ChildFailure failure{};
    ssize_t got;
    do {
      got = read(errorPipe[0], &failure, sizeof failure);
    } while (got < 0 && errno == EINTR);
    ProgramResult waited = waitForChild(pid);
    terminal.setChildGroup(0);
    if (got != static_cast<ssize_t>(sizeof failure)) {
      result = waited;
    } else if (failure.stage == ChildFailure::kExec && execFailed) {
      *execFailed = true;
    } else {
      result = startError(failure.error, program);
    }
  }
  close(errorPipe[0]);
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
  terminal.resumeAfterChild();
  return result;
}

}  // namespace

ProgramResult runHostProgram(const std::string& hostProgram,
                             const std::vector<std::string>& arguments,
                             const ProgramOptions& options) {
  std::vector<std::string> argv;
  argv.reserve(arguments.size() + 1);
  argv.push_back(hostProgram);
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  return runChild(hostProgram, argv, options, false);
}

ProgramResult runHostShell(const std::string& shellCommand, const ProgramOptions& options) {
  // A line of plain and single-quoted words needs no shell: the program
  // is started directly, as the shell would start it, which spares a shell
  // per archive. A program that cannot be started so (missing, no
  // executable, a script without "#!") is left to the shell, which runs or
  // reports it as it always did.
  DirectCommand direct;
  if (splitDirectCommand(shellCommand, direct)) {
    DirectEnvironment environment;
    makeDirectEnvironment(environment);
    bool execFailed = false;
    ProgramResult result = runChild(direct.argv.front(), direct.argv, options, options.quiet,
                                    direct.outputToNull, &environment, &execFailed);
    if (!execFailed) return result;
  }
  return runChild(kShell, {kShell, "-c", shellCommand}, options, options.quiet);
}

std::string translateShellCommand(std::string_view line) {
  if (line.size() >= 2 && line[0] == '/' && lowerAscii(line[1]) == 'c' &&
      (line.size() == 2 || isBlank(line[2]))) {
    line.remove_prefix(2);
    while (!line.empty() && isBlank(line.front())) line.remove_prefix(1);
  }
  std::string out;
  out.reserve(line.size() + 16);
  enum { kPlain, kSingleQuoted, kDoubleQuoted } state = kPlain;
  const std::size_t n = line.size();
  for (std::size_t i = 0; i < n; ++i) {
    char c = line[i];
    out += c;
    if (state == kSingleQuoted) {
      if (c == '\'') state = kPlain;
      continue;
    }
    if (c == '\\' && i + 1 < n) {
      out += line[++i];
      continue;
    }
    if (state == kDoubleQuoted) {
      if (c == '"') state = kPlain;
      continue;
    }
    if (c == '\'') {
      state = kSingleQuoted;
    } else if (c == '"') {
      state = kDoubleQuoted;
    } else if (c == '>') {
      // ">nul", ">>nul", ">|nul", "2>nul", "> nul": the target word "nul".
      std::size_t target = i + 1;
      if (target < n && (line[target] == '>' || line[target] == '|')) ++target;
      std::size_t word = target;
      while (word < n && isBlank(line[word])) ++word;
      bool isNul = word + 3 <= n && lowerAscii(line[word]) == 'n' &&
                   lowerAscii(line[word + 1]) == 'u' && lowerAscii(line[word + 2]) == 'l' &&
                   (word + 3 == n || endsShellWord(line[word + 3]));
      if (isNul) {
        out.append(line.substr(i + 1, word - (i + 1)));
        out += "/dev/null";
        i = word + 2;
      }
    }
  }
  return out;
}

std::string shellQuote(std::string_view text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  out += '\'';
  return out;
}

std::vector<std::string> splitCommandTail(std::string_view tail) {
  std::vector<std::string> arguments;
  std::string current;
  bool inArgument = false;
  bool quoted = false;
  const std::size_t n = tail.size();
  for (std::size_t i = 0; i < n; ++i) {
    char c = tail[i];
    if (!quoted && isBlank(c)) {
      if (inArgument) arguments.push_back(std::move(current));
      current.clear();
      inArgument = false;
      continue;
    }
    inArgument = true;
    if (c == '\\') {
      // Backslashes are literal unless they stand before a quote: 2n of them
      // give n and the quote groups, 2n+1 give n and a literal quote.
      std::size_t count = 0;
      while (i < n && tail[i] == '\\') {
        ++count;
        ++i;
      }
      if (i < n && tail[i] == '"') {
        current.append(count / 2, '\\');
        if (count % 2 == 1) {
          current += '"';
        } else {
          quoted = !quoted;
        }
      } else {
        current.append(count, '\\');
        --i;
      }
      continue;
    }
    if (c == '"') {
      quoted = !quoted;
      continue;
    }
    current += c;
  }
  if (inArgument) arguments.push_back(std::move(current));
  return arguments;
}

}  // namespace zumbra
