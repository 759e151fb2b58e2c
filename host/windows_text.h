// SPDX-License-Identifier: MIT
// Text across the Windows border: UTF-8 on our side, UTF-16 on the
// system's, and the system's own words for an error code. Windows files of
// host/ only.
#pragma once

#include <string>

#include "host/windows_api.h"

std::wstring Wide(const std::string& text);
std::string Narrow(const std::wstring& wide);
// The system's words for an error code, without the line end it adds.
std::string ErrorText(DWORD code);
