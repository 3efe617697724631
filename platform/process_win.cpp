/*
 * Joins the arguments into one command line, starts the child with NUL as input and pipes for its
 * outputs, and lets two threads drain the pipes while the caller waits for the process. Without
 * the threads a child filling a pipe would block until the timeout. The result's strings belong to
 * the threads until both are joined; only then are they converted to UTF-8.
 */
#include "platform/process.hpp"

#include <windows.h>

#include <system_error>
#include <thread>

#include "platform/win_text.hpp"

namespace sorvel::platform {
namespace {

[[noreturn]] void throw_last_error(const std::string& what) {
  throw std::system_error(static_cast<int>(GetLastError()), std::system_category(), what);
}

// Quotes one argument so that the child's CommandLineToArgvW-style parser gives it back
// unchanged: backslashes are literal except before a quote.
std::wstring quote_argument(const std::wstring& arg) {
  // An empty argument must be quoted too, or it would vanish from the command line.
  if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) return arg;
  std::wstring out = L"\"";
  // Backslashes are held back until the next character shows whether they must be doubled. Before
  // a quote, one backslash becomes 2 * 1 + 1 = 3, two for itself and one for the quote.
  std::size_t backslashes = 0;
  for (wchar_t ch : arg) {
    if (ch == L'\\') {
      ++backslashes;
      continue;
    }
    if (ch == L'"')
      out.append(backslashes * 2 + 1, L'\\');
    else
      out.append(backslashes, L'\\');
    backslashes = 0;
    out.push_back(ch);
  }
  out.append(backslashes * 2, L'\\');
  out.push_back(L'"');
  return out;
}

struct Handle {
  HANDLE h = nullptr;
  ~Handle() { reset(); }
  void reset() {
    // Both tests are needed: an unset handle is null, but a failed CreateFileW gives
    // INVALID_HANDLE_VALUE.
    if (h && h != INVALID_HANDLE_VALUE) CloseHandle(h);
    h = nullptr;
  }
};

void drain(HANDLE pipe, std::string& sink) {
  char buf[65536];
  DWORD n = 0;
  while (ReadFile(pipe, buf, sizeof buf, &n, nullptr) && n > 0) sink.append(buf, n);
}

}  // namespace

ProcessResult run_process(const std::vector<std::string>& argv, std::chrono::milliseconds timeout) {
  if (argv.empty()) throw std::system_error(ERROR_INVALID_PARAMETER, std::system_category(), "no program to run");
  std::wstring cmdline;
  for (const auto& a : argv) {
    if (!cmdline.empty()) cmdline.push_back(L' ');
    cmdline += quote_argument(utf8_to_wide(a));
  }

  SECURITY_ATTRIBUTES sa{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  Handle out_r, out_w, err_r, err_w, null_in;
  if (!CreatePipe(&out_r.h, &out_w.h, &sa, 0) || !CreatePipe(&err_r.h, &err_w.h, &sa, 0)) throw_last_error("pipe");
  // Both ends were created inheritable; the child is to get only the write ends.
  SetHandleInformation(out_r.h, HANDLE_FLAG_INHERIT, 0);
  SetHandleInformation(err_r.h, HANDLE_FLAG_INHERIT, 0);
  null_in.h = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa, OPEN_EXISTING, 0, nullptr);

  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = null_in.h;
  si.hStdOutput = out_w.h;
  si.hStdError = err_w.h;
  PROCESS_INFORMATION pi{};
  // No shell in between: the program is found on PATH by CreateProcessW itself.
  if (!CreateProcessW(nullptr, cmdline.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr, nullptr, &si, &pi))
    throw_last_error("cannot start " + argv[0]);
  Handle process, thread;
  process.h = pi.hProcess;
  thread.h = pi.hThread;
  // The readers see the end of a pipe only when its last write handle is closed, the parent's
  // included.
  out_w.reset();
  err_w.reset();

  ProcessResult result;
  std::thread out_reader(drain, out_r.h, std::ref(result.out));
  std::thread err_reader(drain, err_r.h, std::ref(result.err));
  const DWORD wait = WaitForSingleObject(process.h, static_cast<DWORD>(timeout.count()));
  const bool timed_out = wait != WAIT_OBJECT_0;
  if (timed_out) {
    TerminateProcess(process.h, 1);
    // TerminateProcess returns before the process has ended.
    WaitForSingleObject(process.h, INFINITE);
  }
  // Destroying a thread that is still joinable would end the program.
  out_reader.join();
  err_reader.join();
  if (timed_out)
    throw std::system_error(std::make_error_code(std::errc::timed_out), argv[0] + " did not finish in time");
  DWORD code = 0;
  GetExitCodeProcess(process.h, &code);
  result.exit_code = static_cast<int>(code);
  // Converted whole, since a multibyte character may be split between two reads.
  result.out = ansi_to_utf8(result.out);
  result.err = ansi_to_utf8(result.err);
  return result;
}

}  // namespace sorvel::platform
