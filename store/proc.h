// The record store: the record type, the data file format, record numbers,
// sorted insertion, deletion and prefix search. The position of FD is the
// only cursor into the list.
#pragma once
#include <cstdint>
#include <cstdio>

#include "core/globali.h"

constexpr int LUNGREC = 57;            // bytes of one record on disk
constexpr unsigned char FILLER = 0xFF; // stands for a space inside a field

typedef struct DATA {
    char FIELD1[21];   // surname
    char FIELD2[21];   // first name
    char FIELD3[11];   // telephone number
} DATI;

// Record format
void ScriviBlocco(FILE *fd, DATI *blocco);
DATI *LeggiBlocco(FILE *fd, DATI *blocco);
DATI *ResetDati();
int SoloSpazi(const char *str);

// Positioning and sequential reading
int32_t Pos(FILE *fd);
int32_t Last(FILE *fd);
void Posiziona(int32_t pos);
void forward(FILE *fd);
DATI *Visualize(int fl);
DATI *Visualizing();
// One pass over the whole file, a series at a time: up to n records (at most
// SERIE) from record primo on, each parsed from its own 57 bytes and read
// with pread, so that FD does not move. The records read: fewer only at the
// end of the file; -1 when the read failed.
constexpr int SERIE = 1024;
int LeggiSerie(int64_t primo, DATI *blocchi, int n);

// Sorted insertion and the replace step. Insert and Delete return 1 when the
// data file holds the change, 0 when it failed and the file is as it was.
int Compara(char *str1, char *str2, int l);
int Insert(DATI *blocco);
int Rinomina();

// Deletion
int Delete(int32_t p);

// Prefix search
int Confronta(const char *str1, const char *str2);
DATI *Search(int n, const char *str, int fl);

// An interrupted append leaves part of a record at the end of FD: those bytes
// go to KARNELIO.SCARTI (appended, durable) and FD is cut back to its last
// whole record. 0 when there was nothing to move, 1 when moved, -1 (errno
// set) when they could not be: the data file is then as it was, and
// KARNELIO.SCARTI may already hold a copy of the tail.
int RiparaCoda();

// Byte length of the open file as the file system has it; -1 when it cannot be had.
int64_t LunghezzaFile(FILE *fd);
