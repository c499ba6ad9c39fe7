#include "platform/runtime_failure.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <exception>
#include <new>
#include <stdexcept>

#include <fcntl.h>
#include <signal.h>
#include <ucontext.h>
#include <unistd.h>

#include "platform/host_terminal.h"

namespace zumbra {

namespace {

// Fixed-size storage: the signal handler may not allocate.
constexpr std::size_t kPathMax = 4096;
constexpr std::size_t kPrefixMax = 96;

struct PreparedPrefix {
  int code = 0;
  char text[kPrefixMax] = {};
  std::size_t length = 0;
};

// The codes a signal or an uncaught exception can map to: their texts are
// ready before they are needed, when allocating may no longer work.
constexpr int kPreparedCodes[] = {200, 201, 203, 205, 206, 207, 214, 215, 216};

struct FailureState {
  char recordPath[kPathMax] = {};
  FailurePrefixFn prefix = nullptr;
  PreparedPrefix prefixes[sizeof kPreparedCodes / sizeof kPreparedCodes[0]];
  volatile sig_atomic_t drawColors = 0;
  volatile sig_atomic_t utf8 = 0;
  char red[32] = {};
};

FailureState state;
volatile sig_atomic_t reporting = 0;

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kHandleSignals = false;
#else
constexpr bool kHandleSignals = true;
#endif

// Room for the handler even when the fault is a stack overflow.
alignas(16) char alternateStack[64 * 1024];

// Light red on the start background, and back to the terminal's colours.
constexpr std::uint8_t kRedAttribute = 0x0C;
constexpr char kReset[] = "\x1b[0m";
// The line end and the square mark that open the screen line, in CP866 and
// UTF-8; the screen gets Linux line ends, the record keeps CR LF.
constexpr char kOpenCp866[] = "\n\xFE ";
constexpr char kOpenUtf8[] = "\n\xE2\x96\xA0 ";
constexpr char kScreenLineEnd[] = "\n";
constexpr char kLineEnd[] = "\r\n";

void writeAll(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    data += n;
    size -= static_cast<std::size_t>(n);
  }
}

void writeText(int fd, const char* text) {
  writeAll(fd, text, std::strlen(text));
}

// Writes the record and the screen line, restores the terminal and ends
// the process. Async-signal-safe.
[[noreturn]] void finish(const char* prefix, std::size_t prefixLength, std::uint32_t address) {
  if (reporting) _exit(kRuntimeFailureExitCode);
  reporting = 1;
  int savedErrno = errno;

  char line[kPrefixMax + 16];
  std::size_t length = prefixLength < kPrefixMax ? prefixLength : kPrefixMax;
  std::memcpy(line, prefix, length);
  static const char kHex[] = "0123456789ABCDEF";
  for (int shift = 28; shift >= 0; shift -= 4) line[length++] = kHex[(address >> shift) & 0xF];

  if (state.recordPath[0] != '\0') {
    // Never blocks: something other than a file under the record's name (a
    // FIFO nobody reads) must not keep the process from ending.
    int fd = ::open(state.recordPath,
                    O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0644);
    if (fd >= 0) {
      writeAll(fd, line, length);
      writeText(fd, kLineEnd);
      ::close(fd);
    }
  }
  // The terminal first gets its own mode and colours back, so that the
  // line below is the last thing drawn.
  restoreTerminalFromSignal();
  // On standard error, also under -Quiet: cron mails it.
  if (state.drawColors) writeText(STDERR_FILENO, state.red);
  writeText(STDERR_FILENO, state.utf8 ? kOpenUtf8 : kOpenCp866);
  writeAll(STDERR_FILENO, line, length);
  if (state.drawColors) writeText(STDERR_FILENO, kReset);
  writeText(STDERR_FILENO, kScreenLineEnd);
  errno = savedErrno;
  _exit(kRuntimeFailureExitCode);
}

const PreparedPrefix* preparedPrefix(int code) {
  for (const PreparedPrefix& p : state.prefixes) {
    if (p.code == code && p.length > 0) return &p;
  }
  return nullptr;
}

[[noreturn]] void finishWithCode(int code, std::uint32_t address) {
  if (const PreparedPrefix* p = preparedPrefix(code)) finish(p->text, p->length, address);
  // Outside a signal handler the text may be built now.
  std::string prefix = state.prefix ? state.prefix(code)
                                    : "VORLANX: Run-time error " + std::to_string(code) + " at ";
  finish(prefix.data(), prefix.size(), address);
}

std::uint32_t faultAddress(siginfo_t* info, void* context) {
  auto* uc = static_cast<ucontext_t*>(context);
#if defined(__x86_64__)
  if (uc) return static_cast<std::uint32_t>(uc->uc_mcontext.gregs[REG_RIP]);
#elif defined(__i386__)
  if (uc) return static_cast<std::uint32_t>(uc->uc_mcontext.gregs[REG_EIP]);
#elif defined(__aarch64__)
  if (uc) return static_cast<std::uint32_t>(uc->uc_mcontext.pc);
#else
  (void)uc;
#endif
  return static_cast<std::uint32_t>(
      reinterpret_cast<std::uintptr_t>(info ? info->si_addr : nullptr));
}

void onFailureSignal(int signal, siginfo_t* info, void* context) {
  int code = failureCodeForSignal(signal, info ? info->si_code : 0);
  std::uint32_t address = faultAddress(info, context);
  if (const PreparedPrefix* p = preparedPrefix(code)) finish(p->text, p->length, address);
  finish("VORLANX: ", 9, address);
}

void onTerminate() {
  finishWithCode(failureCodeForCurrentException(), 0);
}

}  // namespace

int failureCodeForSignal(int signal, int siCode) {
  if (signal == SIGFPE) {
    switch (siCode) {
      case FPE_INTDIV:
      case FPE_FLTDIV:
        return 200;
      case FPE_INTOVF:
        return 215;
      case FPE_FLTOVF:
        return 205;
      case FPE_FLTUND:
        return 206;
      default:
        return 207;
    }
  }
  // Memory faults, bus errors and illegal instructions are what a
  // protected-mode program met as a general protection fault.
  return 216;
}

int failureCodeForCurrentException() {
  std::exception_ptr current = std::current_exception();
  if (!current) return 216;
  try {
    std::rethrow_exception(current);
  } catch (const std::bad_alloc&) {
    return 203;
  } catch (const std::out_of_range&) {
    return 201;
  } catch (const std::length_error&) {
    return 214;
  } catch (const std::overflow_error&) {
    return 215;
  } catch (...) {
    return 216;
  }
}

void installRuntimeFailureRecord(const std::string& recordPath, FailurePrefixFn prefix) {
  std::size_t n = recordPath.size() < kPathMax - 1 ? recordPath.size() : 0;
  std::memcpy(state.recordPath, recordPath.data(), n);
  state.recordPath[n] = '\0';
  state.prefix = prefix;
  std::size_t i = 0;
  for (int code : kPreparedCodes) {
    PreparedPrefix& p = state.prefixes[i++];
    p.code = code;
    std::string text = prefix ? prefix(code) : "VORLANX: ";
    p.length = text.size() < kPrefixMax ? text.size() : kPrefixMax;
    std::memcpy(p.text, text.data(), p.length);
  }

  std::string red = sgrSequence(kRedAttribute);
  std::size_t redLength = red.size() < sizeof state.red ? red.size() : 0;
  std::memcpy(state.red, red.data(), redLength);
  state.red[redLength] = '\0';
  setRuntimeFailureScreen(false);

  std::set_terminate(onTerminate);

  // Under AddressSanitizer its own report of a fault tells more than ours.
  if (kHandleSignals) {
    stack_t stack{};
    stack.ss_sp = alternateStack;
    stack.ss_size = sizeof alternateStack;
    sigaltstack(&stack, nullptr);

    struct sigaction action {};
    action.sa_sigaction = onFailureSignal;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_RESETHAND;
    sigemptyset(&action.sa_mask);
    for (int signal : {SIGSEGV, SIGBUS, SIGFPE, SIGILL}) sigaction(signal, &action, nullptr);
  }
}

void setRuntimeFailureScreen(bool noColor) {
  HostTerminal& terminal = HostTerminal::instance();
  state.drawColors = !noColor && terminal.errorColorOutput();
  state.utf8 = terminal.utf8Output();
}

void runtimeFailure(int code) {
  auto address =
      static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(__builtin_return_address(0)));
  finishWithCode(code, address);
}

void forceTestFault(std::string_view kind) {
  if (kind == "divide") {
    // Both operands volatile: the compiler can neither fold the division
    // nor replace it by a comparison, so the processor divides by zero.
    volatile int dividend = 1;
    volatile int zero = 0;
    volatile int result = dividend / zero;
    (void)result;
  } else if (kind == "segv") {
    volatile int* volatile nowhere = nullptr;
    *nowhere = 1;
  } else if (kind == "badalloc") {
    throw std::bad_alloc();
  } else if (kind == "throw") {
    throw std::runtime_error("test fault");
  }
}

}  // namespace zumbra
