#pragma once

namespace zel {

// Names the calling thread as `top -H`, `ps -T`, gdb and perf show it (the
// kernel keeps the first 15 characters). Every thread of a long-running
// program gets one, so a thread that is busy or left over can be told apart.
void nameThisThread(const char* name);

}  // namespace zel
