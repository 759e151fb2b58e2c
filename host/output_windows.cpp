// SPDX-License-Identifier: MIT
// Outputs on Windows. A path is opened once to learn what it names: a file
// on a disk is replaced at the path the system resolves its links to
// (GetFinalPathNameByHandle), with MoveFileEx through to the disk; a
// console, a device (NUL, CON) or a pipe is held and written through with
// WriteFile, each write checked. A missing file is made where the path
// names it.
#include <algorithm>

#include "host/fault_injection.h"
#include "host/output_system.h"
#include "host/windows_api.h"
#include "host/windows_text.h"

namespace {

std::string Cannot(const std::string& shown, DWORD error) {
  return "cannot write " + shown + ": " + ErrorText(error);
}

HANDLE AsHandle(OutputFile::Stream stream) {
  return reinterpret_cast<HANDLE>(stream);  // NOLINT(performance-no-int-to-ptr)
}

std::wstring TemporaryBeside(const std::string& file) {
  return Wide(file) + L".tmp-" + std::to_wstring(GetCurrentProcessId());
}

// A new file beside `file`, made afresh; INVALID_HANDLE_VALUE with the last error set.
HANDLE CreateBeside(const std::wstring& temporary, DWORD flags) {
  (void)DeleteFileW(temporary.c_str());  // a leftover of a crashed run with the same number, if any
  if (HostFaultInjected(HostFault::OutputOpen)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return INVALID_HANDLE_VALUE;
  }
  return CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL | flags, nullptr);
}

// Writes everything; 0, or the error of the write that failed.
DWORD WriteAll(HANDLE handle, const char* bytes, size_t size) {
  size_t written = 0;
  while (written < size) {
    if (HostFaultInjected(HostFault::OutputWrite)) {
      return ERROR_DISK_FULL;
    }
    DWORD wrote = 0;
    if (WriteFile(handle, bytes + written, static_cast<DWORD>(std::min<size_t>(size - written, 1 << 20)), &wrote,
                  nullptr) == 0) {
      return GetLastError();
    }
    if (wrote == 0) {
      return ERROR_WRITE_FAULT;
    }
    written += wrote;
  }
  return 0;
}

// The path the system resolves an opened file's links to, or `path` itself.
std::string FinalPath(HANDLE file, const std::string& path) {
  const DWORD length = GetFinalPathNameByHandleW(file, nullptr, 0, FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
  if (length == 0) {
    return path;
  }
  std::wstring final(length, L'\0');
  const DWORD written = GetFinalPathNameByHandleW(file, final.data(), length, FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
  if (written == 0 || written >= length) {
    return path;
  }
  final.resize(written);
  return Narrow(final);
}

}  // namespace

std::string OpenOutputTarget(const std::string& path, std::string& file, OutputFile::Stream& stream) {
  // Opened for writing, as anything written through must be, sharing
  // everything, so that another reader or writer of the file is no hindrance;
  // a folder opens only with backup semantics, and is then told apart.
  HANDLE opened = CreateFileW(Wide(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (opened == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    if (error == ERROR_FILE_NOT_FOUND) {
      file = path;  // a new file: its folder is tried next
      return "";
    }
    const DWORD attributes = GetFileAttributesW(Wide(path).c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
      return "cannot write " + path + ": it is a folder";
    }
    return Cannot(path, error);
  }
  if (GetFileType(opened) != FILE_TYPE_DISK) {
    if (HostFaultInjected(HostFault::OutputOpen)) {  // the opening a stream is held by, as on POSIX
      (void)CloseHandle(opened);
      return Cannot(path, ERROR_ACCESS_DENIED);
    }
    stream = reinterpret_cast<OutputFile::Stream>(opened);
    return "";
  }
  BY_HANDLE_FILE_INFORMATION information{};
  const bool folder = GetFileInformationByHandle(opened, &information) != 0 &&
                      (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  file = FinalPath(opened, path);
  (void)CloseHandle(opened);  // opened only to be looked at
  return folder ? "cannot write " + path + ": it is a folder" : "";
}

std::string TryReplacement(const std::string& file, const std::string& shown) {
  HANDLE trial = CreateBeside(TemporaryBeside(file), FILE_FLAG_DELETE_ON_CLOSE);
  if (trial == INVALID_HANDLE_VALUE) {
    return Cannot(shown, GetLastError());
  }
  (void)CloseHandle(trial);  // it was only a trial, and goes as it closes
  return "";
}

std::string ReplaceFileDurably(const std::string& file, const std::string& text, const std::string& shown) {
  const std::wstring target = Wide(file);
  const std::wstring temporary = TemporaryBeside(file);
  HANDLE handle = CreateBeside(temporary, 0);
  if (handle == INVALID_HANDLE_VALUE) {
    return Cannot(shown, GetLastError());
  }
  DWORD error = WriteAll(handle, text.data(), text.size());
  if (error == 0 && HostFaultInjected(HostFault::OutputSync)) {
    error = ERROR_IO_DEVICE;
  } else if (error == 0 && FlushFileBuffers(handle) == 0) {
    error = GetLastError();
  }
  if (CloseHandle(handle) == 0 && error == 0) {
    error = GetLastError();
  }
  // Write-through: the move is on the disk when it returns.
  if (error == 0 && HostFaultInjected(HostFault::OutputRename)) {
    error = ERROR_IO_DEVICE;
  } else if (error == 0 &&
             MoveFileExW(temporary.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) == 0) {
    error = GetLastError();
  }
  if (error != 0) {
    (void)DeleteFileW(temporary.c_str());  // the old file stays as it was
    return Cannot(shown, error);
  }
  return "";
}

std::string WriteThrough(OutputFile::Stream stream, const char* bytes, size_t size) {
  const DWORD error = WriteAll(AsHandle(stream), bytes, size);
  return error == 0 ? "" : ErrorText(error);
}

void CloseStream(OutputFile::Stream stream) {
  (void)CloseHandle(AsHandle(stream));
}
