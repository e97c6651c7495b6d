#pragma once
// SQLite's shared-memory index (the `-shm` file beside a register in WAL mode) is a mapped
// file. SQLite extends it by writing one byte at the end of each new page, which on a full disk
// may leave the rest of a page without blocks (on file systems with blocks smaller than a
// page): touching it later kills the process with SIGBUS. From this call on, each such write
// first gives its whole page blocks, and on a full disk fails as a write does, so SQLite
// answers with an error instead.
//
// It works through SQLite's own system-call table: the index's descriptor stays SQLite's
// alone, for closing another descriptor of the file would drop the locks SQLite holds on it.

namespace server {

void AllocateShmPagesWhole();  // idempotent

}  // namespace server
