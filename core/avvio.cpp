// Start-up and shutdown.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "console/console.h"
#include "core/globali.h"
#include "screens/screens.h"
#include "settings/extra.h"

namespace {

int cartella = -1;   // the current directory, held under an exclusive lock

[[noreturn]] void Fallimento(const char *nome, int err) {
    ConsoleChiudi();
    fprintf(stderr, "karnelio: %s: %s\n", nome, strerror(err));
    if (FD) fclose(FD);
    FD = nullptr;
    RilasciaCartella();
    ConsoleTermina(1);
}

}  // namespace

// Two copies working on one directory would undo each other's rebuilds, so
// the directory itself is locked: no extra file is needed for it.
int BloccaCartella() {
    cartella = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (cartella < 0) return 0;
    if (flock(cartella, LOCK_EX | LOCK_NB) != 0) {
        close(cartella);
        cartella = -1;
        return 0;
    }
    return 1;
}

void RilasciaCartella() {
    if (cartella >= 0) close(cartella);
    cartella = -1;
}

void Inizializza() {
    MAXBLOCCHI = 2000000000 / LUNGREC_DISCO;
    ImpostaCodici();
    if (access(NOME_OPT, F_OK) != 0)
        ScriviOpt();
    else
        LeggiOpt();
    if (access(NOME_DATI, F_OK) != 0) {
        int h = open(NOME_DATI, O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0644);
        if (h < 0) Fallimento(NOME_DATI, errno);
        close(h);
    }
    FD = fopen(NOME_DATI, "r+be");
    if (!FD) Fallimento(NOME_DATI, errno);
}

void Esci() {
    window(1, 1, COLONNE, RIGHE);
    textbackground(0);
    textcolor(7);
    clrscr();
    if (FD) fclose(FD);
    FD = nullptr;
    RilasciaCartella();
    ConsoleTermina(0);
}

// A termination signal noticed between two keys: nothing is being written.
void ChiusuraSegnale(int sig) {
    if (FD) fclose(FD);
    FD = nullptr;
    RilasciaCartella();
    ConsoleTermina(128 + sig);
}

int Karnelio() {
    if (!BloccaCartella()) {
        fprintf(stderr, "karnelio: questa cartella è già in uso da un'altra copia del programma\n");
        return 1;
    }
    Inizializza();
    if (!ConsoleAvvia()) {
        fprintf(stderr, "karnelio: nessun terminale su cui mostrare lo schermo\n");
        fclose(FD);
        FD = nullptr;
        RilasciaCartella();
        return 1;
    }
    if (Password(1)) {
        do
            Menu();
        while (ESCI != 1);
        if (BACKUP != 0) Backup();
    }
    Esci();
}
