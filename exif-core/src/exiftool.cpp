#include "exif_core/exiftool.hpp"
#include "exif_core/text.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <limits>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

extern char** environ;

namespace exif_core {

namespace {

using namespace std::chrono_literals;

constexpr std::string_view kStopText = "-stay_open\nFalse\n";
constexpr auto kStderrLineWait = 30s;
constexpr int kStopChecks = 20;
constexpr auto kStopCheckInterval = 25ms;

using text::errno_text;
using text::unicode_space_at;
using text::utf8_lossy;

bool needs_escape(std::string_view arg) {
    if (arg.find_first_of("\n\r\t") != std::string_view::npos) return true;
    if (unicode_space_at(arg, false) || unicode_space_at(arg, true)) return true;
    return !arg.empty() && arg.front() == '#';
}

void close_fd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

// Whole-buffer write; a pipe takes large writes in pieces.
int write_all(int fd, std::string_view data) {
    while (!data.empty()) {
        ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return 0;
}

void ignore_sigpipe() {
    // A write to a pipe whose reader died must come back as EPIPE, not end the application.
    static std::once_flag once;
    std::call_once(once, [] { ::signal(SIGPIPE, SIG_IGN); });
}

struct Pipe {
    int read = -1;
    int write = -1;
};

// Every descriptor is close-on-exec so that no other child inherits an end: a stray copy of
// ExifTool's stdout write end would hide its death, a copy of the lifeline's write end would keep
// the lifeline from ever firing.
int make_pipe(Pipe& p) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return errno;
    p.read = fds[0];
    p.write = fds[1];
    return 0;
}

// Spawns with every signal at its default and none blocked: the application ignores SIGPIPE and
// may block signals in the spawning thread, and both would otherwise pass to the child.
// `fds[i]` becomes the child's descriptor i; -1 means /dev/null.
int spawn(const std::string& program, const std::vector<std::string>& args,
          const std::array<int, 3>& fds, pid_t& pid) {
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attr);
    for (int i = 0; i < 3; ++i) {
        if (fds[static_cast<std::size_t>(i)] >= 0)
            posix_spawn_file_actions_adddup2(&actions, fds[static_cast<std::size_t>(i)], i);
        else
            posix_spawn_file_actions_addopen(&actions, i, "/dev/null", i == 0 ? O_RDONLY : O_WRONLY,
                                             0);
    }
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    sigdelset(&all, SIGKILL);
    sigdelset(&all, SIGSTOP);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &all);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const auto& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    int err = ::posix_spawn(&pid, program.c_str(), &actions, &attr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    return err;
}

// Lines of ExifTool's standard error, from the reader thread to the request thread. The reader
// thread drains the pipe for as long as it is open, so that ExifTool never blocks on a full
// stderr pipe. The request thread, when it finds no line waiting, also takes what the pipe holds
// right now instead of waiting for the reader to be scheduled: ExifTool writes its stderr marker
// before the stdout one, so at the end of a request the marker is usually already in the pipe.
// Both read under `mutex` with a non-blocking descriptor, so lines keep their order; only the
// reader thread blocks (in poll, without the lock) and only it closes the descriptor.
struct StderrLines {
    std::mutex mutex;
    std::condition_variable ready;
    std::deque<std::string> lines;
    std::string pending;
    int fd = -1;
    bool sender_gone = false;  // end of file or a read error: nothing more will come
    bool receiver_gone = false;

    explicit StderrLines(int read_end) : fd(read_end) {}

    // Takes every byte available now and splits it into lines; bytes that are not UTF-8 are
    // replaced rather than ending the drain. Caller holds `mutex`.
    void drain_locked() {
        if (sender_gone || receiver_gone) return;
        std::array<char, 8192> buf;
        for (;;) {
            ssize_t n = ::read(fd, buf.data(), buf.size());
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
            if (n <= 0) {
                if (!pending.empty()) deliver(pending);
                pending.clear();
                sender_gone = true;
                ready.notify_all();
                return;
            }
            pending.append(buf.data(), static_cast<std::size_t>(n));
            std::size_t start = 0;
            for (std::size_t nl; (nl = pending.find('\n', start)) != std::string::npos;
                 start = nl + 1)
                deliver(std::string_view(pending).substr(start, nl - start));
            pending.erase(0, start);
            ready.notify_all();
        }
    }

    void close_receiver() {
        std::lock_guard lock(mutex);
        receiver_gone = true;
        lines.clear();
    }

    // The next line, or none after the wait or when nothing more will come.
    std::optional<std::string> receive(std::chrono::steady_clock::duration wait) {
        std::unique_lock lock(mutex);
        if (lines.empty()) drain_locked();
        ready.wait_for(lock, wait, [&] { return !lines.empty() || sender_gone; });
        if (lines.empty()) return std::nullopt;
        std::string line = std::move(lines.front());
        lines.pop_front();
        return line;
    }

  private:
    void deliver(std::string_view line) {
        if (line.ends_with('\r')) line.remove_suffix(1);
        lines.push_back(utf8_lossy(line));
    }
};

void read_stderr(std::shared_ptr<StderrLines> channel) {
    const int fd = channel->fd;
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, -1) < 0 && errno != EINTR) break;
        std::lock_guard lock(channel->mutex);
        channel->drain_locked();
        if (channel->sender_gone || channel->receiver_gone) break;
    }
    std::lock_guard lock(channel->mutex);
    channel->sender_gone = true;
    channel->ready.notify_all();
    ::close(fd);
}

// The child's status without reaping it: the pid must stay ours until the lifeline is released.
// End of output comes a moment before the exit status; on a loaded machine that moment can be
// long, so the status gets up to a quarter of a second.
std::string peek_status(pid_t pid) {
    for (int attempt = 0; attempt < 250; ++attempt) {
        siginfo_t info{};
        if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0)
            return "no exit status available";
        if (info.si_pid != 0) {
            if (info.si_code == CLD_EXITED) return "exit code " + std::to_string(info.si_status);
            return "killed by signal " + std::to_string(info.si_status);
        }
        std::this_thread::sleep_for(1ms);
    }
    return "the process closed its output but has not exited";
}

// Whether the child has ended, without reaping it.
bool has_exited(pid_t pid) {
    siginfo_t info{};
    if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0)
        return errno == ECHILD;
    return info.si_pid != 0;
}

void reap_blocking(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
}

// A guard shell that kills ExifTool when the write end of its input closes, which happens when
// this process ends in any way, a crash or SIGKILL included.
struct Lifeline {
    pid_t shell = 0;
    int input = -1;

    static Lifeline start(pid_t exiftool) {
        Lifeline l;
        Pipe p;
        if (make_pipe(p) != 0) return l;
        pid_t pid = 0;
        int err = spawn("/bin/sh",
                        {"-c", "read _; kill \"$1\" 2>/dev/null", "exiftool-lifeline",
                         std::to_string(exiftool)},
                        {p.read, -1, -1}, pid);
        ::close(p.read);
        if (err != 0) {
            ::close(p.write);
            return l;
        }
        l.shell = pid;
        l.input = p.write;
        return l;
    }

    void release() {
        if (shell == 0) return;
        ::kill(shell, SIGKILL);
        close_fd(input);
        reap_blocking(shell);
        shell = 0;
    }
};

// The end of every process after its stop text: up to 20 checks 25 ms apart, then a kill (end of
// input alone never ends a stay-open ExifTool). The lifeline stays armed until the process has
// ended and is released before the process is reaped, so that it can never hit a reused pid.
void finish(pid_t pid, Lifeline& lifeline) {
    bool ended = false;
    for (int i = 0; i < kStopChecks; ++i) {
        ended = has_exited(pid);
        if (ended) break;
        std::this_thread::sleep_for(kStopCheckInterval);
    }
    if (!ended) ::kill(pid, SIGKILL);
    lifeline.release();
    reap_blocking(pid);
}

}  // namespace

struct ExifTool::Impl {
    Locator locator;
    std::string version;
    pid_t pid = 0;
    bool reaped = false;
    int stdin_fd = -1;
    int stdout_fd = -1;
    std::shared_ptr<StderrLines> stderr_lines;
    Lifeline lifeline;
    std::uint32_t counter = 1;
    std::vector<char> read_buffer = std::vector<char>(64 * 1024);

    Result<Output, ExifToolError> request(const std::vector<std::string>& args, std::uint32_t n,
                                          const RunLimits& limits = {});

    // Discarding does not wait: the stop text asks ExifTool to end and a background thread
    // finishes the process.
    ~Impl() {
        if (stdin_fd >= 0) (void)write_all(stdin_fd, kStopText);
        close_fd(stdin_fd);
        close_fd(stdout_fd);
        if (stderr_lines) stderr_lines->close_receiver();
        if (pid > 0 && !reaped) {
            pid_t p = pid;
            try {
                std::thread([p, l = std::exchange(lifeline, {})]() mutable {
                    finish(p, l);
                }).detach();
            } catch (const std::system_error&) {
                finish(p, lifeline);
            }
        }
        lifeline.release();
    }
};

namespace {

// Tag values must reach ExifTool byte for byte. A plain argument line loses the first space after
// "=" and cannot hold a line break, and the escaped line form adds a backslash before every "$"
// and "@". A value that needs the escaped form and holds "$" or "@" therefore goes through a file
// (-TAG<=FILE), which ExifTool reads unchanged.
class ValueFiles {
  public:
    ValueFiles() = default;
    ValueFiles(const ValueFiles&) = delete;
    ValueFiles& operator=(const ValueFiles&) = delete;
    ~ValueFiles() {
        for (const auto& p : paths_)
            ::unlink(p.c_str());
    }

    // The argument line for `arg`: its plain or escaped form, or the -TAG<=FILE form of an
    // assignment. An argument that no line form carries unchanged is refused: sent anyway, a file
    // name would name another file.
    std::optional<ExifToolError> line_for(const std::string& arg, std::string& line) {
        auto split = assignment(arg);
        // A blank at the start of a value survives only in the escaped form.
        bool escaped = needs_escape(arg) || (split && unicode_space_at(split->second, false));
        if (!escaped) {
            line = exiftool::encode_arg(arg);
        } else if (!split || split->second.find_first_of("$@") == std::string_view::npos) {
            if (!split && !exiftool::reads_back_exactly(arg))
                return ExifToolError::io("an argument ExifTool would read otherwise: " +
                                         utf8_lossy(arg));
            line = "#[CSTR]" + cstr_body(arg);
        } else {
            auto [name, value] = *split;
            std::string path;
            if (int err = write_value(value, path)) return ExifToolError::io_errno(err);
            while (name.ends_with('^'))
                name.remove_suffix(1);
            line = "-" + std::string(name) + "<=" + path;
        }
        return std::nullopt;
    }

    static std::string cstr_body(std::string_view arg) {
        std::string out;
        out.reserve(arg.size() + 8);
        for (char c : arg) {
            switch (c) {
                case '\t':
                    out += "\\t";
                    break;
                case '\n':
                    out += "\\n";
                    break;
                case '\r':
                    out += "\\r";
                    break;
                case '"':
                    out += "\\\"";
                    break;
                case '\\':
                    out += "\\\\";
                    break;
                default:
                    out += c;
            }
        }
        return out;
    }

  private:
    // "-NAME=VALUE" where NAME is a tag name with its group, wildcards and operator suffix; copy
    // arguments ("-TAG<SRC", "-geotime<${DateTimeOriginal}") and options are not assignments.
    static std::optional<std::pair<std::string_view, std::string_view>> assignment(
        std::string_view arg) {
        if (arg.size() < 2 || arg[0] != '-') return std::nullopt;
        auto eq = arg.find('=');
        if (eq == std::string_view::npos || eq == 1) return std::nullopt;
        auto name = arg.substr(1, eq - 1);
        for (char c : name) {
            bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                      std::string_view("_-:*?#+^").find(c) != std::string_view::npos;
            if (!ok) return std::nullopt;
        }
        return std::pair{name, arg.substr(eq + 1)};
    }

    int write_value(std::string_view value, std::string& path) {
        // ExifTool expands "%" codes in the names of value files: the folder must hold none, and
        // the name must be a plain argument line.
        std::string dir = "/tmp";
        if (const char* t = std::getenv("TMPDIR"); t && *t == '/') {
            std::string_view v(t);
            if (v.find_first_of("%\n\r\t") == std::string_view::npos && !unicode_space_at(v, true))
                dir = t;
        }
        while (dir.size() > 1 && dir.back() == '/')
            dir.pop_back();
        std::string tmpl = dir + "/quarlo-value-XXXXXX";
        int fd = ::mkostemp(tmpl.data(), O_CLOEXEC);
        if (fd < 0) return errno;
        paths_.push_back(tmpl);
        int err = write_all(fd, value);
        if (::close(fd) != 0 && err == 0) err = errno;
        if (err) return err;
        path = tmpl;
        return 0;
    }

    std::vector<std::string> paths_;
};

}  // namespace

Result<Output, ExifToolError> ExifTool::Impl::request(const std::vector<std::string>& args,
                                                      std::uint32_t n, const RunLimits& limits) {
    const auto& deadline = limits.deadline;
    const std::string marker = "{ready" + std::to_string(n) + "}";
    ValueFiles files;
    std::string text;
    std::string line;
    for (const auto& arg : args) {
        if (auto err = files.line_for(arg, line)) return fail(std::move(*err));
        text += line;
        text += '\n';
    }
    text += "-echo4\n";
    text += marker;
    text += "\n-execute";
    text += std::to_string(n);
    text += '\n';
    if (int err = write_all(stdin_fd, text)) return fail(ExifToolError::io_errno(err));

    // Counted from here, not from the caller's wait for the engine lock.
    const auto until = deadline ? std::chrono::steady_clock::now() + *deadline
                                : std::chrono::steady_clock::time_point::max();
    std::string out;
    out.reserve(4096);
    for (;;) {
        if (deadline) {
            auto left = std::chrono::ceil<std::chrono::milliseconds>(
                until - std::chrono::steady_clock::now());
            pollfd p{stdout_fd, POLLIN, 0};
            int ready = left.count() > 0
                            ? ::poll(&p, 1,
                                     static_cast<int>(std::min<std::int64_t>(
                                         left.count(), std::numeric_limits<int>::max())))
                            : 0;
            if (ready < 0 && errno == EINTR) continue;
            if (ready < 0) return fail(ExifToolError::io_errno(errno));
            if (ready == 0)
                return fail(ExifToolError::stopped("no answer within " +
                                                   std::to_string(deadline->count()) + " ms"));
        }
        ssize_t got = ::read(stdout_fd, read_buffer.data(), read_buffer.size());
        if (got < 0) {
            if (errno == EINTR) continue;
            return fail(ExifToolError::io_errno(errno));
        }
        if (got == 0) return fail(ExifToolError::stopped(peek_status(pid)));
        out.append(read_buffer.data(), static_cast<std::size_t>(got));
        auto at = exiftool::strip_marker(out, marker);
        if (at) out.resize(*at);
        // Until the marker has come, it and its line end may follow the allowed bytes.
        if (out.size() > limits.max_output &&
            (at || out.size() - limits.max_output > marker.size() + 2))
            return fail(ExifToolError::stopped("more than " + std::to_string(limits.max_output) +
                                               " bytes of output"));
        if (at) break;
    }

    std::string err_text;
    while (auto got = stderr_lines->receive(kStderrLineWait)) {
        std::string_view text_of(*got);
        while (!text_of.empty() && text::ascii_space(text_of.back()))
            text_of.remove_suffix(1);
        if (text_of == marker) break;
        err_text += *got;
        err_text += '\n';
    }
    return Output{std::move(out), std::move(err_text)};
}

std::optional<Locator> Locator::from_path(const std::filesystem::path& path, std::string source) {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec)) return std::nullopt;
    return Locator{path, {}, std::move(source)};
}

ExifToolError ExifToolError::io_errno(int err) {
    return io(errno_text(err));
}

std::string ExifToolError::message() const {
    switch (kind) {
        case Kind::NotFound:
            return "ExifTool was not found";
        case Kind::Io:
            return "ExifTool I/O error: " + detail;
        case Kind::Stopped:
            return "ExifTool stopped: " + detail;
    }
    return {};
}

namespace {

// The first word of a count line as an unsigned 32-bit number; anything else counts 0.
std::uint32_t count_of(std::string_view line) {
    auto end = line.find_first_of(" \t\n\r\f\v");
    auto word = line.substr(0, end);
    if (word.starts_with('+')) word.remove_prefix(1);
    std::uint32_t v = 0;
    auto [p, ec] = std::from_chars(word.data(), word.data() + word.size(), v);
    if (ec != std::errc() || p != word.data() + word.size() || word.empty()) return 0;
    return v;
}

void add(std::uint32_t& total, std::uint32_t n) {
    total = n > UINT32_MAX - total ? UINT32_MAX : total + n;
}

void summarise(WriteSummary& s, std::string_view raw) {
    std::string_view line = text::trim_ascii(raw);
    if (line.size() < 7) return;
    auto ends = [&](std::string_view a, std::string_view b) {
        return line.ends_with(a) || line.ends_with(b);
    };
    if (ends("files updated", "file updated")) {
        add(s.updated, count_of(line));
    } else if (ends("files unchanged", "file unchanged")) {
        add(s.unchanged, count_of(line));
    } else if (ends("files created", "file created")) {
        add(s.created, count_of(line));
    } else if (line.find("files weren't updated due to errors") != std::string_view::npos ||
               line.find("file weren't updated due to errors") != std::string_view::npos) {
        add(s.failed, count_of(line));
    } else if (line.starts_with("Error: ")) {
        s.errors.emplace_back(line.substr(7));
    } else if (line.starts_with("Warning: ")) {
        std::string_view text = line.substr(9);
        s.warnings.emplace_back(text);
        // A copy from a file that has none of the tags named is no refusal: there was nothing.
        if (text.find(" - ") == std::string_view::npos &&
            !text.starts_with("No writable tags set from "))
            s.refused.emplace_back(text);
    }
}

void summarise_lines(WriteSummary& s, std::string_view text) {
    std::size_t start = 0;
    while (start < text.size()) {
        auto nl = text.find('\n', start);
        auto line = text.substr(start, nl == std::string_view::npos ? nl : nl - start);
        if (line.ends_with('\r')) line.remove_suffix(1);
        summarise(s, line);
        if (nl == std::string_view::npos) break;
        start = nl + 1;
    }
}

}  // namespace

WriteSummary WriteSummary::parse(const Output& output) {
    WriteSummary s;
    summarise_lines(s, utf8_lossy(output.stdout_bytes));
    summarise_lines(s, output.stderr_text);
    return s;
}

namespace exiftool {

std::optional<std::filesystem::path> find_in_path(std::string_view name) {
    const char* path = std::getenv("PATH");
    if (!path) return std::nullopt;
    std::vector<std::string> folders;
    std::string_view rest(path);
    for (;;) {
        auto colon = rest.find(':');
        folders.emplace_back(rest.substr(0, colon));
        if (colon == std::string_view::npos) break;
        rest.remove_prefix(colon + 1);
    }
    for (const char* fixed : {"/opt/homebrew/bin", "/usr/local/bin", "/usr/bin"})
        folders.emplace_back(fixed);
    for (const auto& folder : folders) {
        std::filesystem::path candidate = std::filesystem::path(folder) / name;
        std::error_code ec;
        if (std::filesystem::is_regular_file(candidate, ec)) return candidate;
    }
    return std::nullopt;
}

std::string encode_arg(std::string_view arg) {
    // A blank line is dropped by ExifTool and would shift every later option and value; an empty
    // escaped line reads back as one empty argument.
    if (arg.empty()) return "#[CSTR]";
    if (!needs_escape(arg)) return std::string(arg);
    return "#[CSTR]" + ValueFiles::cstr_body(arg);
}

bool reads_back_exactly(std::string_view arg) {
    return !needs_escape(arg) || arg.find_first_of("$@") == std::string_view::npos;
}

std::optional<std::size_t> strip_marker(std::string_view buffer, std::string_view marker) {
    for (std::string_view end : {std::string_view("\n"), std::string_view("\r\n")}) {
        if (buffer.size() < marker.size() + end.size() || !buffer.ends_with(end)) continue;
        auto at = buffer.size() - end.size() - marker.size();
        if (buffer.substr(at, marker.size()) == marker) return at;
    }
    return std::nullopt;
}

}  // namespace exiftool

Result<ExifTool, ExifToolError> ExifTool::start(const Locator& locator) {
    ignore_sigpipe();
    Pipe in, out, err;
    int e = make_pipe(in);
    if (!e) e = make_pipe(out);
    if (!e) e = make_pipe(err);
    if (e) {
        for (int fd : {in.read, in.write, out.read, out.write, err.read, err.write})
            if (fd >= 0) ::close(fd);
        return fail(ExifToolError::io_errno(e));
    }
    std::vector<std::string> args = locator.args;
    for (const char* a : {"-stay_open", "True", "-@", "-", "-common_args", "-charset",
                          "filename=utf8", "-charset", "iptc=utf8", "-api", "largefilesupport=1"})
        args.emplace_back(a);
    pid_t pid = 0;
    e = spawn(locator.program.string(), args, {in.read, out.write, err.write}, pid);
    ::close(in.read);
    ::close(out.write);
    ::close(err.write);
    if (e) {
        ::close(in.write);
        ::close(out.read);
        ::close(err.read);
        if (e == ENOENT) return fail(ExifToolError::not_found());
        return fail(ExifToolError::io_errno(e));
    }

    auto impl = std::make_unique<Impl>();
    impl->locator = locator;
    impl->pid = pid;
    impl->stdin_fd = in.write;
    impl->stdout_fd = out.read;
    impl->lifeline = Lifeline::start(pid);
    ::fcntl(err.read, F_SETFL, ::fcntl(err.read, F_GETFL) | O_NONBLOCK);
    impl->stderr_lines = std::make_shared<StderrLines>(err.read);
    try {
        std::thread(read_stderr, impl->stderr_lines).detach();
    } catch (const std::system_error& ex) {
        // Without a reader the stderr pipe would fill and hang ExifTool; the discard ends it.
        ::close(err.read);
        return fail(ExifToolError::io(std::string("cannot start the stderr reader: ") + ex.what()));
    }

    auto answer = impl->request({"-ver"}, 1);
    if (!answer) return fail(std::move(answer).error());
    impl->version = std::string(text::trim_ascii(utf8_lossy(answer->stdout_bytes)));
    if (impl->version.empty()) return fail(ExifToolError::stopped("no version"));
    return ExifTool(std::move(impl));
}

ExifTool::ExifTool(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
ExifTool::ExifTool(ExifTool&&) noexcept = default;
ExifTool& ExifTool::operator=(ExifTool&&) noexcept = default;
ExifTool::~ExifTool() = default;

Result<Output, ExifToolError> ExifTool::run(const std::vector<std::string>& args,
                                            const RunLimits& limits) {
    if (!impl_) return fail(ExifToolError::stopped("not running"));
    std::uint32_t n = ++impl_->counter;
    return impl_->request(args, n, limits);
}

void ExifTool::stop() {
    if (!impl_) return;
    Impl& h = *impl_;
    if (h.stdin_fd >= 0) (void)write_all(h.stdin_fd, kStopText);
    finish(h.pid, h.lifeline);
    h.reaped = true;
    impl_.reset();
}

const std::string& ExifTool::version() const {
    static const std::string empty;
    return impl_ ? impl_->version : empty;
}

const Locator& ExifTool::locator() const {
    static const Locator empty;
    return impl_ ? impl_->locator : empty;
}

pid_t ExifTool::pid() const {
    return impl_ ? impl_->pid : 0;
}
std::uint32_t ExifTool::counter() const {
    return impl_ ? impl_->counter : 0;
}

}  // namespace exif_core
