// Helpers shared by the record store's own files: the byte form of a record
// and the rebuild of the data file. Not for the screens.
#pragma once
#include <cstddef>
#include <cstdint>

#include "store/proc.h"

// Widths of the three fields and where their areas begin inside a record.
constexpr int LARGHEZZA[3] = {20, 20, 10};
constexpr int INIZIO_CAMPO[3] = {0, 22, 44};

// The bytes that end a token on reading (besides NUL).
inline bool Spaziatura(unsigned char c) { return c == ' ' || (c >= 0x09 && c <= 0x0D); }

// The 57 bytes ScriviBlocco writes for blocco.
void FormattaBlocco(const DATI *blocco, unsigned char out[LUNGREC]);

// Reads three tokens from the n bytes at p exactly as LeggiBlocco reads them
// from a stream that ends after those bytes. Returns the bytes consumed.
size_t LeggiBloccoMemoria(const unsigned char *p, size_t n, DATI *blocco);

// Record k (1-based) parsed from its own 57 bytes, read with pread so that
// the position of FD does not move. Fields stay empty where the file ends.
// 0 when the read failed.
int LeggiRecord(int64_t k, DATI *blocco);

// Records in the data file: its length (after a flush) divided by 57; -1
// when the length cannot be had.
int64_t ContaRecord();

// Rebuilds the data file through the temporary file: the bytes before taglio,
// then nuovo (when not null), then the bytes from taglio + salta to the end.
// On success FD is the new file at its start and the result is 1; on failure
// the data file is untouched, the temporary file is gone, FD is rewound and
// the result is 0.
int Ricostruisci(int64_t taglio, const DATI *nuovo, int64_t salta);

// Writes blocco at the end of the data file and makes it durable. On failure
// the file is cut back to its old length and the result is 0. FD is rewound.
int Accoda(DATI *blocco);
