// velorum-server: the register server of Velorum (RESTful JSON over HTTP, SQLite).
#include "server/commands.h"

int main(int argc, char** argv) { return server::RunCommandLine(argc, argv); }
