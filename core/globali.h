// Global state of the program: the few variables every subsystem shares.
#pragma once
#include <cstdint>
#include <cstdio>

extern FILE *FD;              // KARNELIO.DAT, open for the whole run; its position is the list cursor
extern int32_t MAXBLOCCHI;    // record ceiling: Last(FD) at or above it means the archive is full
extern int16_t ESCI;          // 1 once the user confirmed leaving
extern int16_t FLAG;          // 1 when Esc ended an edit in Input
extern int16_t BACKUP;        // backup on exit: non-zero means on
extern char PASSWORD[17];     // current password, zero-filled after the text
extern int16_t CODE[16];      // scramble addends of the options file
// 1 when the data file or its directory may not be written: the book is
// opened for reading, and every change is refused before it starts.
extern int SOLA_LETTURA;

// File names, relative to the current directory.
#define NOME_DATI "KARNELIO.DAT"
#define NOME_TMP "KARNELIO.TMP"
#define NOME_OPT "KARNELIO.OPT"
#define NOME_BAK "KARNELIO.BAK"
#define NOME_SCARTI "KARNELIO.SCARTI"   // bytes taken out of the data file, kept as they were
#define NOME_ORIG "KARNELIO.DAT.ORIG"   // the data file as it was before a repair
#define NOME_PRIMA "KARNELIO.DAT.PRIMA" // the data file as the last import found it
#define NOME_STATO "KARNELIO.STATO"   // which card each record was paired with at the last sync
#define NOME_CONFLITTI "KARNELIO.CONFLITTI"   // the versions that lost a conflict of a sync, as vCards
#define NOME_SYNC "KARNELIO.SYNC"   // the sync's settings: the URL of the last sync, where its password comes from

