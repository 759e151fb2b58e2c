// SPDX-License-Identifier: MIT
#include "host/windows_text.h"

#include <algorithm>

std::wstring Wide(const std::string& text) {
  if (text.empty()) {
    return L"";
  }
  // The first call passes no buffer, so it only returns the UTF-16 length; the explicit size means
  // no terminator is counted.
  const int length = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  // A failed measure returns 0, which max turns into an empty result instead of a negative size.
  std::wstring wide(static_cast<size_t>(std::max(length, 0)), L'\0');
  if (length > 0) {
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), length);
  }
  return wide;
}

std::string Narrow(const std::wstring& wide) {
  if (wide.empty()) {
    return "";
  }
  const int length =
      WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0, nullptr, nullptr);
  std::string text(static_cast<size_t>(std::max(length, 0)), '\0');
  if (length > 0) {
    WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), text.data(), length, nullptr, nullptr);
  }
  return text;
}

std::string ErrorText(DWORD code) {
  wchar_t* message = nullptr;
  const DWORD length = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                          FORMAT_MESSAGE_IGNORE_INSERTS,
                                      nullptr, code, 0, reinterpret_cast<wchar_t*>(&message), 0, nullptr);
  // When the system has no text for the code, the result falls back to "error " and the number.
  std::string text = length == 0 ? "error " + std::to_string(code) : Narrow(std::wstring(message, length));
  LocalFree(message);
  // Strips the line end and final period the system appends, so "Access is denied.\r\n" becomes
  // "Access is denied".
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ' || text.back() == '.')) {
    text.pop_back();
  }
  return text;
}
