// The one room where the program touches its files: reads, writes, syncs,
// the replace step, the locks. Each call here is of one kind, and a
// test may make the Nth call of a kind fail (store/guasti.h), so that every
// failure path of every writing operation can be run on purpose.
#pragma once
#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

// Process set-up for file writes: a write beyond the file-size limit must
// fail with EFBIG and take the failure path, not kill the program.
void DiscoPrepara();

// Whether this process may read (scrittura 0) or write (1) what stands at
// nome, links followed, as its effective user: 1 when it may, 0 and errno
// when not (ENOENT when nothing stands there).
int DiscoPermesso(const char *nome, int scrittura);
// The directory where what nome resolves to lies ("." for a bare name).
std::string DiscoCartellaDi(const char *nome);
// Why a file operation failed, in Italian, for the one line a refusal prints.
const char *DiscoErrore(int e);

// What stands at a name, following symbolic links.
enum StatoNome { N_ASSENTE, N_REGOLARE, N_NON_REGOLARE, N_LINK_ROTTO };
int DiscoStatoNome(const char *nome);

// The path that a replace must write: a name that is a symbolic link is
// followed to the file it points at (which may not exist yet).
std::string DiscoRisolvi(const char *nome);

// What stands at a name, links followed: 1 with its stat in st, 0 when
// nothing does, -1 and errno when it cannot be told.
int DiscoIdentita(const char *nome, struct stat *st);
// The absolute path a name resolves to: its links followed (as a replace
// follows them), its directory made canonical; where that directory does
// not exist, the path as written made absolute.
std::string DiscoPercorso(const char *nome);
// The names in a directory, without "." and "..". 1 on success.
int DiscoElenco(const std::string &cartella, std::vector<std::string> &nomi);

int DiscoApri(const char *nome, int flags, mode_t mode);   // -1 and errno on failure
int DiscoChiudi(int h);                                     // 1 on success
// Length of an open file, -1 when it cannot be had.
int64_t DiscoLunghezza(int h);
int DiscoStat(int h, struct stat *st);                      // 1 on success
// Reads up to n bytes at offset da, going on after short reads; the bytes
// read (fewer only at the end of the file), or -1 on an error.
int64_t DiscoLeggi(int h, void *p, size_t n, int64_t da);
// The same from where a stream stands (a pipe, a terminal): up to n bytes,
// fewer only at its end; -1 on an error.
int64_t DiscoLeggiFlusso(int h, void *p, size_t n);
// Writes all n bytes at offset a. 1 on success.
int DiscoScrivi(int h, const void *p, size_t n, int64_t a);
int DiscoSincronizza(int h);                                // 1 on success
int DiscoTronca(int h, int64_t lunghezza);                  // 1 on success
// The data file as a stream for reading and update, neither created nor
// truncated; null and errno on failure (also when it is not a regular file).
// With scrittura 0, for reading only: a book that may not be written.
FILE *DiscoApriFlusso(const char *nome, int scrittura = 1);
// What is written as a stream, in place: a FIFO or a character device,
// opened for writing, neither created nor truncated. A FIFO with no reader
// fails at once with ENXIO instead of waiting for one; the descriptor
// returned blocks as usual. -1 and errno on failure.
int DiscoApriFlussoUscita(const char *nome);
// Writes all n bytes at the stream's position (standard output, or a
// descriptor from DiscoApriFlussoUscita), going on after short writes.
// 1 on success.
int DiscoScriviFlusso(int h, const void *p, size_t n);
// A whole small regular file (at most max bytes); empty when it cannot be read.
std::string DiscoLeggiFile(const char *nome, size_t max);
// A whole small regular file and what one stat of the descriptor it was read
// through says of it (its owner and mode, judged on the very file read):
// 1 with s and st, 0 when nothing stands at nome, -1 and errno otherwise
// (EINVAL: not a regular file; EFBIG: more than max bytes). s holds no more
// than it is sized to, so that a caller may wipe what it read.
int DiscoLeggiConStato(const char *nome, size_t max, std::string &s, struct stat *st);
// Creates nome empty, its directory entry durable, when nothing stands there;
// 1 when it exists afterwards.
int DiscoCrea(const char *nome, mode_t mode);

// The replace step: a new file written beside the one it replaces (beside a
// link's target, when the name is a link), synced, and renamed over it, so
// that a complete file stands at the name at every instant.
struct Sostituzione {
    int h = -1;
    std::string finale, tmp, cartella;
    int64_t scritti = 0;
    int64_t avviati = 0;   // bytes whose write-back to the disk has been started
    // Left open when an exception (memory running out) passes over it: the
    // temporary file goes with it.
    ~Sostituzione();
};
// Starts a replacement of nome through a temporary file named tmp (its last
// component is used, in the directory of nome's target; null: the target's
// name + ".NEW"). A leftover temporary file is removed first. 1 on success.
int DiscoInizia(Sostituzione &s, const char *nome, const char *tmp, mode_t mode);
int DiscoAggiungi(Sostituzione &s, const void *p, size_t n);
// Appends n bytes from offset da of descriptor in, in large blocks.
int DiscoCopia(Sostituzione &s, int in, int64_t da, int64_t n);
// Syncs, closes and renames the new file over the old one. With flusso not
// null, a stream on the new file is opened before the rename and stored
// there, so the caller never stands without an open file. 1 when the new file
// stands at the name; on 0 the old file is untouched and the temporary gone.
// A failed directory sync after the rename cannot take it back: the result
// is still 1. The new file of a name held by BloccaFile is locked before the
// rename (0 when it cannot be) and the old one let go after it.
int DiscoCompleta(Sostituzione &s, FILE **flusso);
void DiscoAnnulla(Sostituzione &s);   // removes the temporary file

// Appends n bytes to nome, created with mode when missing, and makes them
// durable, its directory entry included. 1 on success; on failure the file is
// cut back to its old length.
int DiscoAccoda(const char *nome, const void *p, size_t n, mode_t mode);

// Makes nuovo a second name of the file nome resolves to, what stood at
// nuovo removed first, durable with its directory: a file kept as it is
// without a copy, for a replace of nome then leaves it under nuovo. 0 and
// errno when it cannot be (another file system, one without links).
int DiscoCollega(const char *nome, const char *nuovo);

// Removes nome, the removal made durable with its directory. 1 on success
// and when nothing stands there; 0 and errno otherwise.
int DiscoRimuovi(const char *nome);

// Makes the regular file at nome durable with its directory entry (a copy
// that an earlier process renamed into place may not be yet). 1 on success.
int DiscoRendiDurevole(const char *nome);

// Writes n bytes to nome through a replacement. 1 on success; on failure
// nome is untouched and no temporary file is left.
int DiscoSalva(const char *nome, const void *dati, size_t n, mode_t mode);

// Two copies writing one file would undo each other's rebuilds, whatever
// names they reach it by, so what nome resolves to is locked: the directory
// that holds its target (where the replace step writes beside it), and the
// file itself when it exists, which a hard link may reach from elsewhere.
// Every replace of the file through the replace step passes its lock on to
// the new one. Taken again, only what is missing is taken (a file created
// since). 1 when this process holds it all; 0 when another copy holds part.
int BloccaFile(const char *nome);
void RilasciaBlocchi();
