#pragma once
// The program from start to end: single instance, connection, login, main window, event
// loop, shutdown. Returns the exit code, 0 on every path.
int RunProgram(int argc, char** argv);
