// velorum-server: the register server of Velorum (RESTful JSON over HTTP, SQLite).
#include "server/commands.h"
#include "server/heap_trim.h"
#include "server/sqlite_memory.h"

int main(int argc, char** argv) {
    server::CountSqliteMemoryWithoutLock();
    server::KeepOneHeapUntilQuiet();
    return server::RunCommandLine(argc, argv);
}
