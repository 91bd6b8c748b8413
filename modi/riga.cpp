// The command line: GNU options, and each mode behind the password.
#include <getopt.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include <strings.h>

#include "core/globali.h"
#include "modi/modi.h"
#include "scambio/scambio.h"
#include "store/disco.h"

namespace {

// Turns the command line into a RIGA and then runs the one mode it holds. AnalizzaRiga first lets
// getopt_long record each option, then checks the combinations once the whole line is known, so
// the order in which options are typed does not matter to those checks. It gives back -1 to go on,
// or an exit status to end with. EseguiModo takes a RIGA that passed, asks for the password and
// hands over to the mode's function. The strings in RIGA point into argv and are not copies, so
// argv must outlive it.
const char USO[] =
    "Uso: karnelio                        la rubrica a tutto schermo\n"
    "     karnelio --export=FORMATO [--output=FILE] [--password-fd=N]\n"
    "     karnelio --import=FILE [--format=FORMATO] [--dry-run] [--truncate] [--password-fd=N]\n"
    "     karnelio --check [--password-fd=N]\n"
    "     karnelio --repair [--password-fd=N]\n"
    "     karnelio --sync[=URL] [--dry-run] [--force-delete] [--server-password-fd=N] [--password-fd=N]\n"
    "\n"
    "Lavora sui file della cartella corrente (KARNELIO.DAT, KARNELIO.OPT).\n"
    "\n"
    "  -e, --export=FORMATO    scrive ogni contatto in FORMATO (vcard, csv o csv-excel)\n"
    "  -o, --output=FILE       in FILE invece che sullo standard output (-); in una\n"
    "                          cartella, una scheda vCard per file\n"
    "  -i, --import=FILE       aggiunge i contatti di FILE (vCard, CSV con intestazione,\n"
    "                          LDIF o il file di abook; - è lo standard input);\n"
    "                          il file dei dati di prima resta in KARNELIO.DAT.PRIMA\n"
    "  -f, --format=FORMATO    il formato di FILE (vcard, csv, ldif o abook, in\n"
    "                          maiuscolo o minuscolo); altrimenti dal contenuto\n"
    "  -n, --dry-run           non scrive nulla, riferisce soltanto\n"
    "  -t, --truncate          taglia i nomi troppo lunghi invece di saltarli\n"
    "                          (un numero non si taglia mai)\n"
    "  -c, --check             controlla il file dei dati\n"
    "  -r, --repair            ripara il file dei dati; l'originale resta in\n"
    "                          KARNELIO.DAT.ORIG, o nel primo libero di .ORIG.1, .2, ...\n"
    "      --password-fd=N     legge la parola d'ordine dal descrittore N\n"
    "      --sync[=URL]        sincronizza la rubrica con quella CardDAV di URL\n"
    "                          (https://utente@server/...); senza URL, con quello\n"
    "                          dell'ultima volta, tenuto in KARNELIO.SYNC\n"
    "      --force-delete      toglie anche quando un lato, che all'ultima volta\n"
    "                          ne aveva, ora sembra vuoto (altrimenti nulla si toglie)\n"
    "      --server-password-fd=N  la parola d'ordine del server dal descrittore N\n"
    "                          (altrimenti da password_command in KARNELIO.SYNC,\n"
    "                          o da ~/.netrc)\n"
    "  -h, --help              questo aiuto\n"
    "  -V, --version           nome e versione\n"
    "\n"
    "Esempi:\n"
    "  karnelio --import=contatti.vcf --dry-run     che cosa entrerebbe, senza scrivere\n"
    "  karnelio --import=- --password-fd=3 3<parola < rubrica.csv\n"
    "\n"
    "Stato d'uscita: 0 riuscito, 1 non riuscito (per --check: file non sano; per\n"
    "--import: anche un solo contatto saltato), 2 uso errato.\n"
    "Le regole dell'importazione e le colonne CSV riconosciute: man karnelio\n";

// Numbered from 256, above every character code, so that a long-only option cannot be mistaken in
// the switch for a short letter or for getopt's ':' and '?'.
enum { O_PASSWORD_FD = 256, O_SYNC, O_SERVER_FD, O_FORZA };

// With a null flag, getopt_long returns the last field, so a long option and its short letter
// reach the same case. An optional_argument is taken only from the same word, after '='. The row
// of zeros ends the table and must stay last.
const struct option OPZIONI[] = {
    {"export", required_argument, nullptr, 'e'}, {"output", required_argument, nullptr, 'o'},
    {"import", required_argument, nullptr, 'i'}, {"format", required_argument, nullptr, 'f'},
    {"dry-run", no_argument, nullptr, 'n'},      {"truncate", no_argument, nullptr, 't'},
    {"check", no_argument, nullptr, 'c'},        {"repair", no_argument, nullptr, 'r'},
    {"password-fd", required_argument, nullptr, O_PASSWORD_FD},
    {"sync", optional_argument, nullptr, O_SYNC},
    {"server-password-fd", required_argument, nullptr, O_SERVER_FD},
    {"force-delete", no_argument, nullptr, O_FORZA},
    {"help", no_argument, nullptr, 'h'},         {"version", no_argument, nullptr, 'V'},
    {nullptr, 0, nullptr, 0}};

// Returns the wrong-use status itself, so a caller can tell the error and leave in one statement.
int Errore(const char *testo, const char *arg = nullptr) {
    if (arg) fprintf(stderr, "karnelio: %s: %s\n", testo, arg);
    else fprintf(stderr, "karnelio: %s\n", testo);
    fputs("Prova 'karnelio --help' per maggiori informazioni.\n", stderr);
    return 2;
}

// The formats an import reads, named in any case.
int FormatoIngresso(const char *f) {
    // Only the name is checked: imp.formato keeps the case it was typed in, so "CSV" goes on to
    // the import as "CSV".
    for (const char *x : {"vcard", "csv", "ldif", "abook"})
        if (strcasecmp(f, x) == 0) return 1;
    return 0;
}

}  // namespace

int AnalizzaRiga(int argc, char **argv, RIGA &r) {
    // References into r: what the loop assigns through them is already in the result.
    const char *&esporta = r.esporta, *&uscita = r.uscita;
    OPZIONI_IMPORT &imp = r.imp;
    int &controlla = r.controlla, &fd = r.fd;
    int modi = 0, aiuto = 0, versione = 0;
    // getopt's own messages are turned off because Errore writes them. Its position is a global,
    // so it is put back to the first argument for a further call in the same process.
    opterr = 0;
    optind = 1;
    int c, parola = optind;   // the word the option came from
    // The position is saved before each call because getopt_long moves optind past a word once it
    // is used up. The leading ':' in the short options makes a missing argument come back as ':'
    // instead of '?'.
    while ((parola = optind, c = getopt_long(argc, argv, ":e:o:i:f:ntcrhV", OPZIONI, nullptr)) != -1) {
        switch (c) {
        case 'e': esporta = optarg, ++modi; break;
        case 'o': uscita = optarg; break;
        case 'i': imp.file = optarg, ++modi; break;
        case 'f': imp.formato = optarg; break;
        case 'n': imp.prova = 1; break;
        case 't': imp.taglia = 1; break;
        case 'c': controlla = 1, ++modi; break;
        case 'r': ++modi; break;
        case 'h': aiuto = 1; break;
        case 'V': versione = 1; break;
        case O_SYNC:
            // Bare, the URL of the last sync; "--sync=" is no URL at all.
            if (optarg && !*optarg) return Errore("--sync= senza URL (--sync da solo usa quello dell'ultima volta)");
            // Null means no sync was asked for, an empty string a sync without URL; the later
            // tests of r.sincro and *r.sincro rely on the difference.
            r.sincro = optarg ? optarg : "", ++modi;
            break;
        case O_FORZA: r.forza = 1; break;
        case O_PASSWORD_FD:
        case O_SERVER_FD: {
            char *fine = nullptr;
            errno = 0;
            long v = strtol(optarg, &fine, 10);
            // "3" gives 3; "3x" stops at the x, an empty argument has no digits, and a number too
            // big for long sets errno, which is why it is cleared first. Negatives are refused,
            // which keeps -1 free to mean that no descriptor was given.
            if (!*optarg || *fine || errno || v < 0 || v > INT_MAX) return Errore("descrittore non valido", optarg);
            (c == O_SERVER_FD ? r.fd_server : fd) = static_cast<int>(v);
            break;
        }
        case ':':
        default: {
            // A long option is one word; a short one may sit in a cluster.
            const char *o = parola < argc ? argv[parola] : argv[argc - 1];
            // For a cluster such as -nx the message names just "-x", taken from optopt; for a long
            // option the whole word is shown.
            char corta[3] = {'-', static_cast<char>(optopt), 0};
            int lunga = strncmp(o, "--", 2) == 0;
            // Tested before optopt, which is also set when a long option lacks its argument:
            // "--export" alone would otherwise be told that it takes none.
            if (c == ':') return Errore("l'opzione richiede un argomento", lunga ? o : corta);
            // A long option given a value it does not take comes back with its short letter.
            if (lunga && optopt) return Errore("l'opzione non vuole argomenti", o);
            return Errore("opzione sconosciuta", lunga ? o : corta);
        }
        }
    }
    // Before the checks on modes, so that --help works beside any number of them; an invalid
    // option has already returned from the loop. The flush brings out a failed write, such as a
    // full disk, while the status can still tell it.
    if (aiuto) {
        fputs(USO, stdout);
        return fflush(stdout) == 0 && !ferror(stdout) ? 0 : 1;
    }
    if (versione) {
        printf("karnelio %s\n", KARNELIO_VERSIONE);
        return fflush(stdout) == 0 && !ferror(stdout) ? 0 : 1;
    }
    // In "--sync URL" the detached URL is not the option's argument and is left over as a plain
    // word, hence a message of its own.
    if (optind < argc && r.sincro && !*r.sincro) return Errore("argomento inatteso (l'URL va dato come --sync=URL)", argv[optind]);
    if (optind < argc) return Errore("argomento inatteso", argv[optind]);
    // Counts occurrences, not distinct modes: --check given twice is refused as well. Past this
    // line exactly one mode is set.
    if (modi != 1) return Errore(modi ? "una sola modalità per volta" : "nessuna modalità indicata");
    if (esporta && FormatoUscitaDi(esporta) < 0) return Errore("formato sconosciuto (vcard, csv o csv-excel)", esporta);
    if (imp.formato && !FormatoIngresso(imp.formato))
        return Errore("formato sconosciuto (vcard, csv, ldif o abook)", imp.formato);
    if (uscita && !esporta) return Errore("--output vale solo con --export");
    // --dry-run also goes with --sync, so it counts here only without one; the other two need an
    // import in every case.
    if ((imp.formato || imp.taglia || (imp.prova && !r.sincro)) && !imp.file)
        return Errore("--format, --dry-run e --truncate valgono solo con --import");
    if (r.fd_server >= 0 && !r.sincro) return Errore("--server-password-fd vale solo con --sync");
    if (r.forza && !r.sincro) return Errore("--force-delete vale solo con --sync");
    // Checked before the password is asked for. Only an absent file is refused here; any other
    // state is left to Sincronizza.
    if (r.sincro && !*r.sincro && DiscoStatoNome(NOME_SYNC) == N_ASSENTE)
        return Errore("--sync senza URL e nessun " NOME_SYNC " qui: la prima volta usa --sync=URL");
    // Not an exit status this function uses otherwise, so the caller can tell "go on" from 0, 1
    // and 2.
    return -1;
}

int EseguiModo(const RIGA &r) {
    if (!ChiediPassword(r.fd)) return 1;
    // Whatever a mode holds when memory runs out is given back on the way
    // here, its temporary file removed: the data file stands as it was.
    try {
        // With one mode set, the order of these tests does not matter, except that Ripara has no
        // field of its own and is what remains: a new mode must be tested above it, or it would
        // run a repair.
        if (r.esporta) return Esporta(r.esporta, r.uscita);
        if (r.imp.file) return Importa(r.imp);
        if (r.sincro) return Sincronizza(r.sincro, r.imp.prova, r.fd_server, r.forza);
        if (r.controlla) return Controllo();
        return Ripara();
    } catch (const std::bad_alloc &) {
        fprintf(stderr, "karnelio: memoria insufficiente, operazione interrotta: %s è rimasto com'era\n", NOME_DATI);
        return 1;
    }
}
