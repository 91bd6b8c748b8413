// Helpers shared by the record store's own files and the command-line modes:
// the byte form of a record, its strict judgement and key order, the
// sequential reading of the data file and its rebuild. Not for the screens.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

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

// A record read from its 57 bytes exactly as the program writes it; 0 when
// the bytes are not in that form.
int RecordBenFormato(const unsigned char *p, DATI *r);
// Key order of two records of the file's form: <0, 0, >0.
int ConfrontaChiavi(const DATI *a, const DATI *b);
// The same two judgements on the record's bytes as they are, without taking
// the fields out: 1 when well formed, with the length of each field's text;
// the order of two well-formed records (of the sign ConfrontaChiavi gives).
int MisureRecord(const unsigned char *p, int lung[3]);
int ConfrontaRecord(const unsigned char *a, const int la[3], const unsigned char *b, const int lb[3]);
// The ways MisureRecord may take, each for the tests to hold to the general
// judgement: the one through RecordBenFormato, SSE2, and AVX2 where the
// machine has it (MisureRecord takes the widest); and ConfrontaRecord
// without its quick test on the surnames' first 8 bytes.
int MisureRecordGenerale(const unsigned char *p, int lung[3]);
std::vector<int (*)(const unsigned char *, int *)> VieMisureRecord();
int ConfrontaRecordIntero(const unsigned char *a, const int la[3], const unsigned char *b, const int lb[3]);
// How many of the n records at p, from the first, are well formed and each
// in key order after the one before it (twins are in order); the first after
// prima, a well-formed record, unless it is null. Its ways for the tests:
// one record at a time by the general judgements, by SSE2, and AVX2 in one
// loop where the machine has it (RecordInOrdine takes the widest).
size_t RecordInOrdine(const unsigned char *p, size_t n, const unsigned char *prima);
std::vector<size_t (*)(const unsigned char *, size_t, const unsigned char *)> VieRecordInOrdine();
// RecordBenFormato by way of MisureRecord: the fields copied out by their lengths.
int RecordBenFormatoRapido(const unsigned char *p, DATI *r);

// The data file read front to back in large blocks, 57 bytes at a time.
struct LETTURA {
    int h = -1;
    int64_t lunghezza = 0;   // of the file when opened
    int64_t dove = 0;        // offset of the next record
    std::vector<unsigned char> blocco;
    int64_t inizio = 0;      // offset of blocco[0]
    int errore = 0;          // a read failed
};
// 1 when the data file is open (or absent: then it reads as empty).
int ApriLettura(LETTURA &l);
// The next whole record, or null at the end (or on a read error: errore).
const unsigned char *ProssimoRecord(LETTURA &l);
// The next n whole records at once, as many as the block holds.
const unsigned char *ProssimiRecord(LETTURA &l, size_t &n);
// The bytes past the last whole record.
std::string Coda(LETTURA &l);
void ChiudiLettura(LETTURA &l);
