// Where a sync finds its server and the server's password: KARNELIO.SYNC
// beside the data file (the URL of the last sync, a password_command),
// the command it names, and ~/.netrc. A password read here lives in one
// buffer sized before it is read, and is wiped once the session holds it.
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <strings.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "core/globali.h"
#include "sincro/sincro.h"
#include "store/disco.h"

extern char **environ;

namespace {

// Far more than any settings file or netrc a person writes.
constexpr size_t MASSIMO = 1 << 20;
// The longest password a command's first line may give.
constexpr size_t PAROLA_MAX = 4096;

std::string_view Spoglia(std::string_view s) {
    size_t a = s.find_first_not_of(" \t"), b = s.find_last_not_of(" \t");
    return a == std::string_view::npos ? std::string_view() : s.substr(a, b - a + 1);
}

void Cancella(std::string &s) {
    // Whatever the string has held lies within its capacity.
    s.resize(s.capacity());
    explicit_bzero(s.data(), s.size());
    s.clear();
}

int Rifiuta(const char *perche) {
    fprintf(stderr, "karnelio: %s: %s; nulla sincronizzato\n", NOME_SYNC, perche);
    return -1;
}

}  // namespace

int LeggiTestoImpostazioni(IMPOSTAZIONI_SYNC &s, std::string &perche) {
    s.url.clear(), s.comando.clear(), s.ca.clear(), s.riga_url = s.fine_url = 0;
    if (s.testo.find('\0') != std::string::npos) return perche = "non è un file di testo", 0;
    int numero = 0;
    for (size_t i = 0; i < s.testo.size();) {
        size_t fine = s.testo.find('\n', i);
        if (fine == std::string::npos) fine = s.testo.size();
        size_t corpo = fine > i && s.testo[fine - 1] == '\r' ? fine - 1 : fine;
        std::string_view riga = Spoglia(std::string_view(s.testo).substr(i, corpo - i));
        const size_t inizio = i;
        i = fine + 1;
        ++numero;
        if (riga.empty() || riga[0] == '#') continue;
        const std::string dove = "riga " + std::to_string(numero) + ": ";
        size_t uguale = riga.find('=');
        if (uguale == std::string_view::npos) return perche = dove + "manca «=» (chiave = valore)", 0;
        std::string_view chiave = Spoglia(riga.substr(0, uguale)), valore = Spoglia(riga.substr(uguale + 1));
        std::string *dest = chiave == "url"                ? &s.url
                            : chiave == "password_command" ? &s.comando
                            : chiave == "ca_file"          ? &s.ca
                                                           : nullptr;
        if (!dest)
            return perche = dove + "chiave sconosciuta «" + std::string(chiave) + "» (url, password_command, ca_file)", 0;
        if (!dest->empty()) return perche = dove + std::string(chiave) + " data due volte", 0;
        if (valore.empty()) return perche = dove + std::string(chiave) + " senza valore", 0;
        *dest = valore;
        if (dest == &s.url) s.riga_url = inizio, s.fine_url = corpo;
    }
    return 1;
}

int LeggiImpostazioni(IMPOSTAZIONI_SYNC &s) {
    s = IMPOSTAZIONI_SYNC();
    struct stat st;
    int c = DiscoLeggiConStato(NOME_SYNC, MASSIMO, s.testo, &st);
    if (c == 0) return 0;
    if (c < 0) return Rifiuta(DiscoErrore(errno));
    // Whoever may write it chooses the command run as this user.
    if (st.st_uid != geteuid()) return Rifiuta("è di un altro utente (chown o una copia tua)");
    if (st.st_mode & 022) return Rifiuta("altri utenti possono scriverlo (chmod go-w " NOME_SYNC ")");
    std::string perche;
    if (!LeggiTestoImpostazioni(s, perche)) return Rifiuta(perche.c_str());
    // The command is the key to the server's password.
    if (!s.comando.empty() && (st.st_mode & 044))
        return Rifiuta("ha un password_command e altri utenti possono leggerlo (chmod go-r " NOME_SYNC ")");
    return 1;
}

std::string TestoConUrl(const IMPOSTAZIONI_SYNC &s, const std::string &url) {
    const std::string riga = "url = " + url;
    if (s.testo.empty())
        return "# Le impostazioni di karnelio --sync (man karnelio): una chiave = valore per riga.\n" + riga + "\n";
    if (!s.url.empty()) return s.testo.substr(0, s.riga_url) + riga + s.testo.substr(s.fine_url);
    return s.testo + (s.testo.back() == '\n' ? "" : "\n") + riga + "\n";
}

int ScriviUrl(const IMPOSTAZIONI_SYNC &s, const std::string &url) {
    if (s.url == url) return 1;
    if (url.find_first_of("\r\n") != std::string::npos) {
        errno = EINVAL;
        return 0;
    }
    const std::string t = TestoConUrl(s, url);
    return DiscoSalva(NOME_SYNC, t.data(), t.size(), 0600);
}

int ParolaDaComando(const std::string &comando, std::string &parola) {
    Cancella(parola);
    parola.reserve(PAROLA_MAX);
    int p[2];
    if (pipe2(p, O_CLOEXEC) != 0) {
        fprintf(stderr, "karnelio: password_command: %s; nulla sincronizzato\n", strerror(errno));
        return 0;
    }
    // Its standard input and error are the user's: it may ask for a passphrase.
    posix_spawn_file_actions_t azioni;
    posix_spawn_file_actions_init(&azioni);
    posix_spawn_file_actions_adddup2(&azioni, p[1], STDOUT_FILENO);
    const char *argv[] = {"sh", "-c", comando.c_str(), nullptr};
    pid_t pid;
    int e = posix_spawn(&pid, "/bin/sh", &azioni, nullptr, const_cast<char *const *>(argv), environ);
    posix_spawn_file_actions_destroy(&azioni);
    close(p[1]);
    if (e != 0) {
        close(p[0]);
        fprintf(stderr, "karnelio: password_command: /bin/sh: %s; nulla sincronizzato\n", strerror(e));
        return 0;
    }
    // The first line, taken as it arrives, a byte at a time: what the
    // command does after it (sleeps, or leaves a child holding its output)
    // is not waited for. The rest of its output goes nowhere.
    char c = 0;
    int lunga = 0, letto_errore = 0, riga = 0;
    for (;;) {
        const int64_t n = DiscoLeggiFlusso(p[0], &c, 1);
        if (n < 0) letto_errore = errno;
        if (n <= 0 || (riga = c == '\n')) break;
        if (parola.size() + 1 < PAROLA_MAX) parola += c;
        else lunga = 1;
    }
    c = 0;
    close(p[0]);
    // Its exit status, when it comes at once (a command that failed after
    // printing); past that it is left running, and reaped by no one.
    int stato = 0, finito = 0;
    for (int k = 0; k < 20 && !finito; ++k) {
        const pid_t w = waitpid(pid, &stato, WNOHANG);
        finito = w == pid || (w < 0 && errno != EINTR);
        if (!finito) usleep(10000);
    }
    // Killed by writing past its line into the pipe closed: this side's doing
    // (sh tells it as 128 + SIGPIPE).
    if (!finito || (riga && ((WIFSIGNALED(stato) && WTERMSIG(stato) == SIGPIPE) ||
                             (WIFEXITED(stato) && WEXITSTATUS(stato) == 128 + SIGPIPE))))
        stato = 0;
    if (!parola.empty() && parola.back() == '\r') parola.pop_back();
    std::string perche;
    if (WIFSIGNALED(stato)) perche = "fermato dal segnale " + std::to_string(WTERMSIG(stato));
    else if (WEXITSTATUS(stato) != 0) perche = "uscito con lo stato " + std::to_string(WEXITSTATUS(stato));
    else if (letto_errore) perche = std::string("la sua uscita non si legge: ") + strerror(letto_errore);
    else if (lunga) perche = "la sua prima riga è più lunga di " + std::to_string(PAROLA_MAX - 1) + " byte";
    else if (parola.empty()) perche = "non ha dato nessuna parola d'ordine sulla prima riga";
    if (perche.empty()) return 1;
    Cancella(parola);
    fprintf(stderr, "karnelio: password_command %s; nulla sincronizzato\n", perche.c_str());
    return 0;
}

namespace {

// A token of a netrc: a word, or a quoted string with its escapes.
struct PAROLA_NETRC {
    size_t da = 0, a = 0;
    int quotata = 0;
};

// The next token from i; 0 at the end.
int Prossima(const std::string &t, size_t &i, PAROLA_NETRC &p) {
    static const char BIANCHI[] = " \t\r\n\f\v";
    i = t.find_first_not_of(BIANCHI, i);
    if (i == std::string::npos) return i = t.size(), 0;
    p.quotata = t[i] == '"';
    p.da = i + p.quotata;
    if (p.quotata) {
        size_t k = p.da;
        while (k < t.size() && t[k] != '"') k += t[k] == '\\' ? 2 : 1;
        p.a = std::min(k, t.size());
        i = std::min(k + 1, t.size());
    } else {
        size_t k = t.find_first_of(BIANCHI, i);
        p.a = i = k == std::string::npos ? t.size() : k;
    }
    return 1;
}

// Its text, the escapes of a quoted one undone, into s (sized first, never grown).
void Testo(const std::string &t, const PAROLA_NETRC &p, std::string &s) {
    s.clear();
    s.reserve(p.a - p.da);
    for (size_t k = p.da; k < p.a; ++k) {
        char c = t[k];
        if (p.quotata && c == '\\' && k + 1 < p.a) {
            c = t[++k];
            c = c == 'n' ? '\n' : c == 'r' ? '\r' : c == 't' ? '\t' : c;
        }
        s += c;
    }
}

int Uguale(const std::string &t, const PAROLA_NETRC &p, const char *s) {
    return !p.quotata && p.a - p.da == strlen(s) && t.compare(p.da, p.a - p.da, s) == 0;
}

std::string Casa() {
    if (const char *h = getenv("HOME"); h && *h) return h;
    const passwd *pw = getpwuid(getuid());
    return pw && pw->pw_dir ? pw->pw_dir : "";
}

}  // namespace

int CercaNetrc(const std::string &t, const std::string &host, const std::string &utente, std::string &login,
               std::string &parola, int &con_parole) {
    Cancella(login);
    Cancella(parola);
    // Entries in the file's order: the first for the host (and the URL's
    // user, when it names one) wins, else a default entry.
    struct VOCE {
        int trovata = 0;
        PAROLA_NETRC login, parola;
        int con_login = 0, con_parola = 0;
    } macchina, predefinita, *corrente = nullptr;
    VOCE ora;
    con_parole = 0;
    // The entry just read, kept when it is the first of its kind that fits.
    auto Fine = [&] {
        if (!corrente) return;
        std::string l;
        if (ora.con_login) Testo(t, ora.login, l);
        const int ok = utente.empty() ? ora.con_login : ora.con_login && l == utente;
        Cancella(l);
        if (ok && corrente == &macchina && !macchina.trovata) macchina = ora, macchina.trovata = 1;
        if (ok && corrente == &predefinita && !predefinita.trovata) predefinita = ora, predefinita.trovata = 1;
        corrente = nullptr;
    };
    PAROLA_NETRC p, v;
    std::string m;
    for (size_t i = 0; Prossima(t, i, p);) {
        if (Uguale(t, p, "machine") || Uguale(t, p, "default")) {
            Fine();
            ora = VOCE();
            if (Uguale(t, p, "default")) {
                corrente = &predefinita;
                continue;
            }
            if (!Prossima(t, i, v)) break;
            Testo(t, v, m);
            // Another machine's entry is read past, its fields with it.
            corrente = strcasecmp(m.c_str(), host.c_str()) == 0 ? &macchina : nullptr;
        } else if (Uguale(t, p, "login") || Uguale(t, p, "password") || Uguale(t, p, "account")) {
            const int e_login = Uguale(t, p, "login"), e_parola = Uguale(t, p, "password");
            if (!Prossima(t, i, v)) break;
            con_parole |= e_parola;
            if (e_login) ora.login = v, ora.con_login = 1;
            if (e_parola) ora.parola = v, ora.con_parola = 1;
        } else if (Uguale(t, p, "macdef")) {
            // A macro's body runs to the first empty line.
            size_t f = t.find("\n\n", i);
            i = f == std::string::npos ? t.size() : f + 2;
        }
    }
    Fine();
    Cancella(m);
    const VOCE *x = macchina.trovata ? &macchina : predefinita.trovata ? &predefinita : nullptr;
    if (!x) return 0;
    Testo(t, x->login, login);
    if (x->con_parola) Testo(t, x->parola, parola);
    return 1;
}

int ParolaDaNetrc(const std::string &host, const std::string &utente, std::string &login, std::string &parola) {
    Cancella(login);
    Cancella(parola);
    const std::string casa = Casa();
    if (casa.empty()) return 0;
    const std::string nome = casa + "/.netrc";
    std::string t;
    struct stat st;
    int c = DiscoLeggiConStato(nome.c_str(), MASSIMO, t, &st);
    if (c == 0) return 0;
    if (c < 0) {
        fprintf(stderr, "karnelio: %s: %s; nulla sincronizzato\n", nome.c_str(), DiscoErrore(errno));
        return -1;
    }
    int con_parole = 0;
    int esito = CercaNetrc(t, host, utente, login, parola, con_parole);
    if (con_parole && (st.st_uid != geteuid() || (st.st_mode & 077))) {
        fprintf(stderr,
                "karnelio: %s contiene parole d'ordine ed è accessibile ad altri utenti (chmod 600 %s); nulla "
                "sincronizzato\n",
                nome.c_str(), nome.c_str());
        Cancella(login);
        Cancella(parola);
        esito = -1;
    }
    Cancella(t);
    return esito;
}
