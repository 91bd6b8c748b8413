// The command line and its modes: options, the password prompt, import,
// export, check and repair, each a sequence of steps over the record store
// and the text codecs.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "store/proc.h"

struct stat;

// 1 when nome is one of the program's own files or a name it writes them
// through, whether or not a file stands there now; st, when not null, is
// what stands at nome (or the file opened by it), also compared by device
// and inode. -1 and errno when that cannot be told.
int FileDelProgramma(const char *nome, const struct stat *st);

// The command-line modes. Each returns the exit status.
int Esporta(const char *formato, const char *uscita);
int Controllo();
int Ripara();
struct OPZIONI_IMPORT {
    const char *file = nullptr;
    const char *formato = nullptr;   // null: found from the content
    int prova = 0;                   // --dry-run
    int taglia = 0;                  // --truncate
    // Every contact stored, those equal to a record there or to another
    // contact too: a sync pairs each card with a record of its own.
    int tutti = 0;
    size_t blocco = 1 << 20;         // bytes of the input read at a time
    size_t pezzo = 2 << 20;          // bytes of the input read at once before its contacts are taken out
    // Test-only: called after each read of the input with the bytes read so
    // far, so that a test may change the file while it is being read.
    void (*letto)(int64_t fin_qui) = nullptr;
    // A sync's cards gathered in one file: the line each begins on (from 1,
    // in order) and where it came from, which the notes name in place of
    // the file, by the card's own lines.
    const std::vector<std::pair<long, std::string>> *origini = nullptr;
};
int Importa(const OPZIONI_IMPORT &o);

// The command line taken apart: the one mode it asks for and its options.
struct RIGA {
    const char *esporta = nullptr, *uscita = nullptr;
    OPZIONI_IMPORT imp;
    int controlla = 0;   // --check; none of the three others: --repair
    int fd = -1;         // --password-fd
    const char *sincro = nullptr;   // --sync (with imp.prova: --dry-run)
    int fd_server = -1;             // --server-password-fd
    int forza = 0;                  // --force-delete
};
// -1 when r holds a mode to run; otherwise the exit status, the help or the
// version shown, or a wrong use told (2).
int AnalizzaRiga(int argc, char **argv, RIGA &r);
// The mode of r behind the password, with the files locked and the options
// read; the exit status.
int EseguiModo(const RIGA &r);

// Asks for the password (from fd, or on the controlling terminal when fd < 0);
// 1 when it matches PASSWORD.
int ChiediPassword(int fd);
// One line from fd, without its line end (with the echo off when fd is a
// terminal); 0 with errno when nothing came.
int LeggiParola(int fd, std::string &riga);

// --sync: the book with the CardDAV address book at url, the server's
// password from fd_server (-1: none). forza: the deletions a side that now
// seems empty would make are made (else the sync stops before any change).
// Defined with the client, in sincro/.
int Sincronizza(const char *url, int prova, int fd_server, int forza = 0);

// Of the import, for the tests to hold to the store's own reading and order.
// The three stored forms as the data file gives them back once written and
// read; ImmagazzinatoScritto does write and read them.
DATI Immagazzinato(const std::string &f1, const std::string &f2, const std::string &f3);
// A contact in its stored form as the import makes it: F_UGUALE, or
// F_CAMBIATO with motivi saying how, and d its fields (all three blank: a
// contact with nothing in it); F_LUNGO when it is skipped, motivi saying why.
struct CONTATTO;
int FormaContatto(const CONTATTO &c, int taglia, DATI &d, std::string &motivi);
DATI ImmagazzinatoScritto(const std::string &f1, const std::string &f2, const std::string &f3);
