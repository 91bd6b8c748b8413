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
// The same for three texts already as a field holds them (no white space or
// NUL, 1 to the field's width bytes, a blank one as a full run of filler)
// of the lengths given.
void FormattaTesti(const char *const testo[3], const int lung[3], unsigned char out[LUNGREC]);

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

// The strict judge: 1 when the 57 bytes at p are exactly what the program
// writes for what it reads from them (FormattaBlocco of LeggiBlocco), with
// the length of each field's text; 0 when not.
int MisureRecord(const unsigned char *p, int lung[3]);
// The same, with the fields taken out into r (left empty when not well formed).
int RecordBenFormato(const unsigned char *p, DATI *r);
// A byte of a field as the key order weighs it: the filler as a space. No
// byte of a text weighs 0, so texts padded with zeros compare as the order has them.
inline unsigned char PesoChiave(unsigned char c) { return c == FILLER ? ' ' : c; }
// The key order: two texts of la and lb bytes, the filler read as a space,
// the shorter first where one begins the other: <0, 0, >0. Compara's order.
int ConfrontaTesti(const unsigned char *a, int la, const unsigned char *b, int lb);
// The same for two fields ended by NUL; the arguments stay as they are.
int ConfrontaCampo(const char *a, const char *b);
// Two well-formed records as they stand, with their lengths from MisureRecord.
int ConfrontaRecord(const unsigned char *a, const int la[3], const unsigned char *b, const int lb[3]);
// Surname, then first name. For records of the file's form, where a blank
// field is a full run of filler, this is the order of Compara.
int ConfrontaChiavi(const DATI *a, const DATI *b);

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
// Back to the first record, for another pass over the same file.
void Riavvolgi(LETTURA &l);
// The next whole record, or null at the end (or on a read error: errore).
const unsigned char *ProssimoRecord(LETTURA &l);
// The next n whole records at once, as many as the block holds.
const unsigned char *ProssimiRecord(LETTURA &l, size_t &n);
// The bytes past the last whole record.
std::string Coda(LETTURA &l);
void ChiudiLettura(LETTURA &l);
