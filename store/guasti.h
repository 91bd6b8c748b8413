// The disk room's test-only switches: the fault switch and the write
// recorder. Apart from disco.h so that no shipped code can reach them: only
// the room's own implementation and the tests include this.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

enum TipoDisco {
    D_OPEN,      // a file opened or created
    D_READ,      // pread
    D_WRITE,     // pwrite
    D_FSYNC,     // fsync of a file
    D_RENAME,    // the replace step's rename
    D_DIRSYNC,   // fsync of the directory that holds a replaced file
    D_CLOSE,     // close of a file the room wrote
    D_FSTAT,     // length and mode of an open file
    D_REOPEN,    // a stream opened on the data file
    D_TRUNCATE,  // a failed append cut back
    D_TIPI
};

// Test-only fault switch: while installed, the ennesima-th call (from 1) of
// kind tipo fails with errno err; every call is counted by kind. Nothing is
// installed in the shipped program, where each call pays one null check.
struct GuastoDisco {
    int tipo = -1;          // -1: count only
    long ennesima = 0;
    int err = 0;
    long conta[D_TIPI] = {};
    int scattato = 0;       // 1 once the fault has been injected
    // Faults that report success. finto: the chosen fsync (D_FSYNC or
    // D_DIRSYNC) syncs nothing, as a disk that lies. cancella_prima: every
    // replace removes the old file before its rename, as the program once did.
    int finto = 0;
    int cancella_prima = 0;
};
void DiscoGuasto(GuastoDisco *g);   // nullptr: none

// Test-only recorder: while installed, every call that changes the disk is
// logged in order with its file, offset and bytes, so that the states a power
// cut could leave can be worked out. Installed like the fault switch.
enum OpDisco {
    R_CREA,               // a file created
    R_SCRIVI,             // bytes written at an offset
    R_TRONCA,             // a file's length set
    R_SINCRONIZZA,        // fsync of a file
    R_RINOMINA,           // nome renamed to nuovo, replacing what stood there
    R_CANCELLA,           // a name removed
    R_SINCRONIZZA_CARTELLA,  // fsync of the directory nome
    R_CHIUDI,             // a written file closed
    R_COLLEGA             // nuovo made a second name of the file at nome, replacing what stood there
};
struct VoceDisco {
    int op = R_CREA;
    std::string nome;     // the file's name when the call was made, or the directory
    std::string nuovo;    // R_RINOMINA, R_COLLEGA
    uint64_t inode = 0;   // the file, for the calls made on an open file
    int64_t da = 0;       // R_SCRIVI: the offset; R_TRONCA: the new length
    std::string byte;     // R_SCRIVI
};
struct RegistroDisco {
    std::vector<VoceDisco> voci;
};
void DiscoRegistra(RegistroDisco *r);   // nullptr: none
