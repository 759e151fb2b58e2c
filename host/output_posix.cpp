// SPDX-License-Identifier: MIT
// Outputs on Linux and other POSIX systems. A path's links are followed one
// by one (lstat and readlink), so that a replacement lands beside the file
// they name, or makes the file a dangling link names; /dev/stdout and
// /dev/fd/N are the descriptors they name, shared with this process as a
// shell's redirection shares them, not opened anew (a new opening of a
// regular file would write over it from its start). A FIFO is opened as a
// shell opens one, waiting for its reader. A write to a stream whose reader
// has gone fails with EPIPE instead of ending the program.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <climits>
#include <cstring>
#include <filesystem>
#include <string_view>

#include "host/fault_injection.h"
#include "host/output_system.h"

namespace fs = std::filesystem;

namespace {

// How many links a path may pass through, as the kernel allows.
constexpr int MostLinks = 40;

std::string Cannot(const std::string& shown, int error) {
  return "cannot write " + shown + ": " + std::strerror(error);
}

// The descriptor a path names by number (/dev/stdout, /dev/fd/1,
// /proc/self/fd/1) when this process has it open; -1 otherwise.
int DescriptorNamed(std::string_view path) {
  int number = -1;
  if (path == "/dev/stdout") {
    number = STDOUT_FILENO;
  } else if (path == "/dev/stderr") {
    number = STDERR_FILENO;
  } else {
    for (const std::string_view folder : {std::string_view("/dev/fd/"), std::string_view("/proc/self/fd/")}) {
      if (path.starts_with(folder)) {
        const std::string_view digits = path.substr(folder.size());
        const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
        if (error != std::errc() || end != digits.data() + digits.size()) {
          number = -1;
        }
      }
    }
  }
  return number >= 0 && fcntl(number, F_GETFD) != -1 ? number : -1;
}

// Moves `path` to what the link at `path` names, read from where the link stands.
bool FollowLink(std::string& path, int& error) {
  std::string target(PATH_MAX, '\0');
  const ssize_t length = readlink(path.c_str(), target.data(), target.size());
  if (length < 0 || static_cast<size_t>(length) >= target.size()) {
    error = length < 0 ? errno : ENAMETOOLONG;
    return false;
  }
  target.resize(static_cast<size_t>(length));
  const fs::path next(target);
  path = next.is_absolute() ? target : (fs::path(path).parent_path() / next).string();
  return true;
}

std::string TemporaryBeside(const std::string& file) {
  return file + ".tmp-" + std::to_string(getpid());
}

// A new file beside `file`, made afresh: a leftover of a crashed run with
// the same number goes first. The descriptor, or -1 with errno set.
int CreateBeside(const std::string& temporary) {
  (void)unlink(temporary.c_str());  // none there is the usual case
  if (HostFaultInjected(HostFault::OutputOpen)) {
    errno = EACCES;
    return -1;
  }
  return open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
}

// Writes everything to `descriptor`; 0, or the errno of the write that failed.
int WriteAll(int descriptor, const char* bytes, size_t size) {
  size_t written = 0;
  while (written < size) {
    if (HostFaultInjected(HostFault::OutputWrite)) {
      return ENOSPC;
    }
    const ssize_t wrote = write(descriptor, bytes + written, size - written);
    if (wrote < 0 && errno == EINTR) {
      continue;
    }
    if (wrote < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      pollfd ready{descriptor, POLLOUT, 0};  // a stream left non-blocking by whoever made it
      (void)poll(&ready, 1, -1);
      continue;
    }
    if (wrote <= 0) {
      return wrote < 0 ? errno : EIO;
    }
    written += static_cast<size_t>(wrote);
  }
  return 0;
}

}  // namespace

std::string OpenOutputTarget(const std::string& path, std::string& file, OutputFile::Stream& stream) {
  std::string current = path;
  for (int hop = 0; hop <= MostLinks; ++hop) {
    if (const int descriptor = DescriptorNamed(current); descriptor >= 0) {
      const int copy = fcntl(descriptor, F_DUPFD_CLOEXEC, 3);
      if (copy < 0) {
        return Cannot(path, errno);
      }
      stream = copy;
      return "";
    }
    struct stat info {};
    if (lstat(current.c_str(), &info) != 0) {
      if (errno != ENOENT) {
        return Cannot(path, errno);
      }
      file = current;  // a new file, or the one a dangling link names: its folder is tried next
      return "";
    }
    if (S_ISLNK(info.st_mode)) {
      int error = 0;
      if (!FollowLink(current, error)) {
        return Cannot(path, error);
      }
      continue;
    }
    if (S_ISREG(info.st_mode)) {
      file = current;
      return "";
    }
    if (S_ISDIR(info.st_mode)) {
      return "cannot write " + path + ": it is a folder";
    }
    // A device, a FIFO (which waits for its reader, as a shell's redirection
    // does), a terminal: written through.
    const int opened = HostFaultInjected(HostFault::OutputOpen) ? (errno = EACCES, -1)
                                                                  : open(current.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
    if (opened < 0) {
      return Cannot(path, errno);
    }
    stream = opened;
    return "";
  }
  return Cannot(path, ELOOP);
}

std::string TryReplacement(const std::string& file, const std::string& shown) {
  const std::string temporary = TemporaryBeside(file);
  const int trial = CreateBeside(temporary);
  if (trial < 0) {
    return Cannot(shown, errno);
  }
  (void)close(trial);
  (void)unlink(temporary.c_str());  // it was only a trial
  return "";
}

std::string ReplaceFileDurably(const std::string& file, const std::string& text, const std::string& shown) {
  const std::string temporary = TemporaryBeside(file);
  const int descriptor = CreateBeside(temporary);
  if (descriptor < 0) {
    return Cannot(shown, errno);
  }
  int error = WriteAll(descriptor, text.data(), text.size());
  if (error == 0 && HostFaultInjected(HostFault::OutputSync)) {
    error = EIO;
  } else if (error == 0 && fsync(descriptor) != 0) {
    error = errno;
  }
  if (close(descriptor) != 0 && error == 0) {
    error = errno;
  }
  if (error == 0 && HostFaultInjected(HostFault::OutputRename)) {
    error = EIO;
  } else if (error == 0 && rename(temporary.c_str(), file.c_str()) != 0) {
    error = errno;
  }
  if (error != 0) {
    (void)unlink(temporary.c_str());  // the old file stays as it was
    return Cannot(shown, error);
  }
  // The rename itself reaches the disk with its folder.
  const fs::path folder = fs::path(file).parent_path();
  const int directory = open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (directory >= 0) {
    (void)fsync(directory);  // some file systems cannot sync a folder; the file is whole either way
    (void)close(directory);
  }
  return "";
}

std::string WriteThrough(OutputFile::Stream stream, const char* bytes, size_t size) {
  // A reader that has gone makes the write fail with EPIPE, not end the
  // program: SIGPIPE is held back for the write, and the one it raised dropped.
  sigset_t pipeSignal;
  sigset_t before;
  sigemptyset(&pipeSignal);
  sigaddset(&pipeSignal, SIGPIPE);
  (void)pthread_sigmask(SIG_BLOCK, &pipeSignal, &before);
  const int error = WriteAll(static_cast<int>(stream), bytes, size);
  if (error == EPIPE && sigismember(&before, SIGPIPE) == 0) {
    const timespec now{};
    (void)sigtimedwait(&pipeSignal, nullptr, &now);
  }
  (void)pthread_sigmask(SIG_SETMASK, &before, nullptr);
  return error == 0 ? "" : std::strerror(error);
}

void CloseStream(OutputFile::Stream stream) {
  (void)close(static_cast<int>(stream));
}
