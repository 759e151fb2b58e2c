// SPDX-License-Identifier: MIT
// CreateThread for each task but the first; a task whose thread cannot be
// made runs on the calling thread instead, so every task runs.
#include "host/windows_api.h"

#include "host/parallel.h"

namespace {

DWORD WINAPI RunTask(LPVOID task) {
  (*static_cast<const std::function<void()>*>(task))();
  return 0;
}

}  // namespace

unsigned ProcessorCount() {
  const DWORD count = GetActiveProcessorCount(ALL_PROCESSOR_GROUPS);
  return count == 0 ? 1u : static_cast<unsigned>(count);
}

void RunAtOnce(const std::vector<std::function<void()>>& tasks) {
  std::vector<HANDLE> threads;
  for (size_t index = 1; index < tasks.size(); ++index) {
    auto* task = const_cast<std::function<void()>*>(&tasks[index]);
    HANDLE thread = CreateThread(nullptr, 0, RunTask, task, 0, nullptr);
    if (thread == nullptr) {
      tasks[index]();
    } else {
      threads.push_back(thread);
    }
  }
  if (!tasks.empty()) {
    tasks.front()();
  }
  for (HANDLE thread : threads) {
    WaitForSingleObject(thread, INFINITE);
    CloseHandle(thread);
  }
}
