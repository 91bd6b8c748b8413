// Start-up and shutdown.
#include <cerrno>
#include <cstring>
#include <string>

#include "console/console.h"
#include "console/gui.h"
#include "core/avvio.h"
#include "core/globali.h"
#include "modi/modi.h"
#include "screens/screens.h"
#include "settings/extra.h"
#include "store/disco.h"
#include "store/proc.h"

namespace {

int riparato = 0;   // the start moved a torn tail out of the data file

// Every way out: the data file closed, the locks let go, the terminal given back.
[[noreturn]] void Termina(int status) {
    if (FD) fclose(FD);
    FD = nullptr;
    RilasciaBlocchi();
    ConsoleTermina(status);
}

[[noreturn]] void Fallimento(const char *nome, const char *perche) {
    ConsoleChiudi();
    fprintf(stderr, "karnelio: %s: %s\n", nome, perche);
    Termina(1);
}

void Controlla(const char *nome) {
    if (const char *perche = NomeRifiutato(nome)) Fallimento(nome, perche);
}

// The program's own two files must be what the full-screen program accepts.
int NomeAccettabile(const char *nome) {
    const char *perche = NomeRifiutato(nome);
    if (perche) fprintf(stderr, "karnelio: %s: %s\n", nome, perche);
    return !perche;
}

// What keeps the book from being written, as the line that refuses a change
// names it (the data file, or the directory where it lies, and why); empty
// when it may be written. A missing data file is for its directory to allow.
std::string NonScrivibile() {
    if (!DiscoPermesso(NOME_DATI, 1) && errno != ENOENT) return std::string(NOME_DATI ": ") + DiscoErrore(errno);
    std::string cartella = DiscoCartellaDi(NOME_DATI);
    if (!DiscoPermesso(cartella.c_str(), 1)) return "la cartella " + cartella + ": " + DiscoErrore(errno);
    return "";
}

// A file that stands at nome and may not be read ends the start with why.
int Leggibile(const char *nome) {
    if (DiscoStatoNome(nome) != N_REGOLARE || DiscoPermesso(nome, 0)) return 1;
    fprintf(stderr, "karnelio: %s: %s\n", nome, DiscoErrore(errno));
    return 0;
}

// The whole screen cleared, light grey on black.
void Pulisci() {
    window(1, 1, COLONNE, RIGHE);
    textbackground(0);
    textcolor(7);
    clrscr();
}

}  // namespace

// Only a regular file can be the data or options file: anything else at the
// name (a FIFO would block the open for ever) is refused before it is opened.
const char *NomeRifiutato(const char *nome) {
    switch (DiscoStatoNome(nome)) {
    case N_NON_REGOLARE: return "non è un file regolare";
    case N_LINK_ROTTO: return "è un collegamento simbolico a un file che non esiste";
    default: return nullptr;
    }
}

int PrendiCartella() {
    DiscoPrepara();
    if (BloccaFile(NOME_DATI) && BloccaFile(NOME_OPT)) return 1;
    RilasciaBlocchi();
    fprintf(stderr, "karnelio: questa cartella è già in uso da un'altra copia del programma\n");
    return 0;
}

// As many whole records as 2,000,000,000 bytes hold: the file stays below 2 GB.
void ImpostaLimite() { MAXBLOCCHI = 2000000000 / LUNGREC; }

int Riga(int argc, char **argv) {
    RIGA r;
    int stato = AnalizzaRiga(argc, argv, r);
    if (stato >= 0) return stato;
    if (!PrendiCartella()) return 1;
    stato = 1;
    ImpostaLimite();
    // --export, --check and a dry run only read; the others rebuild the data file beside it.
    int scrive = ((r.imp.file || r.sincro) && !r.imp.prova) || (!r.esporta && !r.imp.file && !r.controlla && !r.sincro);
    std::string perche = scrive ? NonScrivibile() : "";
    if (!perche.empty())
        fprintf(stderr, "karnelio: %s; %s deve poter scrivere " NOME_DATI " e la sua cartella\n", perche.c_str(),
                r.imp.file ? "--import" : r.sincro ? "--sync" : "--repair");
    else if (NomeAccettabile(NOME_OPT) && NomeAccettabile(NOME_DATI) && Leggibile(NOME_OPT) && Leggibile(NOME_DATI)) {
        ImpostaCodici();
        // Without an options file the default password is in force, as at the first start.
        if (DiscoStatoNome(NOME_OPT) == N_REGOLARE) LeggiOpt();
        stato = EseguiModo(r);
    }
    RilasciaBlocchi();
    return stato;
}

void Inizializza() {
    ImpostaLimite();
    ImpostaCodici();
    Controlla(NOME_OPT);
    Controlla(NOME_DATI);
    if (!Leggibile(NOME_DATI) || !Leggibile(NOME_OPT)) Termina(1);
    // A book that exists and may not be written is opened for reading alone;
    // one that does not exist must be made.
    SOLA_LETTURA = DiscoStatoNome(NOME_DATI) == N_REGOLARE && !NonScrivibile().empty();
    if (DiscoStatoNome(NOME_OPT) != N_ASSENTE)
        LeggiOpt();
    else if (!SOLA_LETTURA)
        ScriviOpt();
    if (!DiscoCrea(NOME_DATI, 0644)) {
        std::string perche = "non si può creare nella cartella " + DiscoCartellaDi(NOME_DATI) + ": " + DiscoErrore(errno);
        Fallimento(NOME_DATI, perche.c_str());
    }
    // A data file made just now is locked as one found at the start is.
    if (!PrendiCartella()) Termina(1);
    FD = DiscoApriFlusso(NOME_DATI, !SOLA_LETTURA);
    if (!FD) Fallimento(NOME_DATI, DiscoErrore(errno));
    // A torn tail can be moved out only where the book may be written;
    // elsewhere the start is refused, as when the move fails.
    if (SOLA_LETTURA && DiscoLunghezza(fileno(FD)) % LUNGREC != 0) {
        std::string perche = "la coda incompleta non si può spostare in " NOME_SCARTI ": " + NonScrivibile();
        Fallimento(NOME_DATI, perche.c_str());
    }
    riparato = SOLA_LETTURA ? 0 : RiparaCoda();
    if (riparato < 0) {
        std::string perche = std::string("la coda incompleta non si può spostare in " NOME_SCARTI ": ") + DiscoErrore(errno);
        Fallimento(NOME_DATI, perche.c_str());
    }
}

void Esci() {
    Pulisci();
    Termina(0);
}

int Karnelio() {
    if (!PrendiCartella()) return 1;
    Inizializza();
    if (!ConsoleAvvia()) {
        fprintf(stderr, "karnelio: nessun terminale su cui mostrare lo schermo\n");
        Termina(1);
    }
    if (Password(1)) {
        if (riparato == 1) {
            // Alone on the screen: nothing of the login box around it.
            Pulisci();
            Avviso(AVVISO_RIPARATO);
        }
        do
            Menu();
        while (ESCI != 1);
        if (BACKUP != 0) Backup();
    }
    Esci();
}
