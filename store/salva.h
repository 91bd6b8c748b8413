// Durable file replacement: every file the program rewrites is written
// beside its final name, synced, and renamed over it in one step, so that a
// crash leaves either the old or the new file, never a partial one.
#pragma once
#include <sys/types.h>

#include <cstddef>
#include <cstdint>

// fsync of the current directory, which makes a rename durable. 1 on success.
int SincronizzaCartella();

// Writes n bytes to a temporary file next to nome (mode on creation), syncs it
// and renames it over nome. 1 on success; on failure nome is untouched and the
// temporary file is gone.
int SalvaAtomico(const char *nome, const void *dati, size_t n, mode_t mode);

// Writes all n bytes to descriptor h, going on after short writes. 1 on success.
int ScriviTutto(int h, const void *p, size_t n);

// Copies n bytes from offset da of descriptor in to the current end of out,
// in large blocks. 1 when all n bytes were written.
int CopiaBlocchi(int in, int64_t da, int64_t n, int out);
