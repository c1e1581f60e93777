#pragma once

// The file layer every connection of the SQLite layer opens its files through: the platform's own
// (SQLite's default VFS) with one change. SQLite writes each page it appends to a WAL log as two
// writes, the frame's header and the page; at a commit of 50 pages the syscalls and the scattered
// writeback they leave cost far more than the log's one sync. Here the frames a connection appends
// one after another wait in memory and reach the log in a few large writes, before that
// connection's next call of any other kind on the log or on its database file. At a commit under
// synchronous=FULL that next call is the log's sync, so what each sync makes durable, and what
// another connection or process can read (SQLite publishes a commit in the shared memory only after
// a call on the database file), is exactly what it was without this layer. A write failing there
// is answered by that call (a sync, a read...), as SQLite answers a failed write; the one call
// that cannot answer, the shared-memory barrier (reached with frames waiting only below FULL, which
// this program never sets), ends the process instead: the log is then as a kill before the commit
// would have left it.
//
// Every other file, and a log whose database file is not known here, is read and written as SQLite
// does without it.

namespace vexul::sqlite {

// The layer's name for sqlite3_open_v2, registered (not as the default) at the first call.
const char* batching_vfs_name();

}  // namespace vexul::sqlite
