// velorum-server: the register server of Velorum (RESTful JSON over HTTP, SQLite).
#include "server/admin/commands.h"
#include "server/api/heap_trim.h"
#include "server/demo/demo.h"
#include "server/store/sqlite_memory.h"

int main(int argc, char** argv) {
    server::CountSqliteMemoryWithoutLock();
    server::KeepOneHeapUntilQuiet();
    return server::RunCommandLine(argc, argv, server::FillDemo);
}
