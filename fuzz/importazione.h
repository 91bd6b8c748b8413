// What the import and export fuzz targets share: the import run in-process
// with its standard error caught, and a model of what it must leave, made
// from the readers' view of the whole input and the stored form of a
// contact, apart from the import's blocks, pieces, threads and merge.
#pragma once
#include <fcntl.h>
#include <sanitizer/common_interface_defs.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "core/globali.h"
#include "fuzz/comune.h"
#include "modi/modi.h"
#include "scambio/scambio.h"
#include "tests/verifica.h"

namespace fuzz {

struct CATTURA {
    int file = -1;        // where a mode's standard error goes during the call
    int originale = -1;   // the fuzzer's own standard error
};

inline CATTURA &Cattura() {
    static CATTURA c;
    return c;
}

// From LLVMFuzzerInitialize, after Prepara. The sanitizers report to the
// real standard error even while a call writes into the file.
inline void PreparaCattura() {
    CATTURA &c = Cattura();
    c.originale = dup(2);
    std::string nome = Dove().lavoro + "/.errori";
    c.file = open(nome.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_APPEND, 0600);
    if (c.originale < 0 || c.file < 0) {
        perror("karnelio fuzz: standard error");
        abort();
    }
    __sanitizer_set_report_fd(reinterpret_cast<void *>(static_cast<intptr_t>(c.originale)));
}

// f() with its standard error caught and returned; its result into stato.
template <class F>
std::string Catturato(F f, int &stato) {
    CATTURA &c = Cattura();
    if (ftruncate(c.file, 0) != 0) abort();
    fflush(stderr);
    dup2(c.file, 2);
    stato = f();
    fflush(stderr);
    dup2(c.originale, 2);
    std::string s;
    char b[65536];
    for (off_t da = 0;;) {
        ssize_t r = pread(c.file, b, sizeof b, da);
        if (r <= 0) break;
        s.append(b, static_cast<size_t>(r));
        da += r;
    }
    return s;
}

inline std::vector<std::string> Righe(const std::string &s) {
    std::vector<std::string> r;
    for (size_t i = 0; i < s.size();) {
        size_t f = s.find('\n', i);
        if (f == std::string::npos) f = s.size();
        r.push_back(s.substr(i, f - i));
        i = f + 1;
    }
    return r;
}

// The contacts of a whole input as the import must see them: past one BOM,
// of the kind its start or the format named tells (G_NESSUNO: refused), a
// CSV text in UTF-8 or else Windows-1252; lunghi, the contacts the reader
// skipped itself.
inline int LettiInteri(const std::string &byte, const char *formato, std::vector<CONTATTO> &contatti,
                       std::vector<NOTA> &note, long &lunghi) {
    std::string testo = byte.compare(0, 3, "\xEF\xBB\xBF") == 0 ? byte.substr(3) : byte;
    std::string come;
    int genere = GenereDetto(std::string_view(testo).substr(0, TESTA_GENERE), testo.size() <= TESTA_GENERE, formato, come);
    lunghi = 0;
    if (genere == G_NESSUNO) return genere;
    if (genere == G_CSV) {
        std::string utf8;
        Verifica(DecodificaTesto(testo, "", utf8) == 1, "bytes that no charset decodes");
        testo.swap(utf8);
    }
    LETTORE l;
    for (;;) {
        int e = genere == G_VCARD ? LeggiVcard(testo, l, SIZE_MAX, contatti, note)
                : genere == G_LDIF ? LeggiLdif(testo, l, SIZE_MAX, contatti, note)
                : genere == G_ABOOK ? LeggiAbook(testo, l, SIZE_MAX, contatti, note)
                                   : LeggiCsv(testo, l, SIZE_MAX, contatti, note);
        if (!e) break;
    }
    lunghi = l.lunghi;
    return genere;
}

inline verifica::Record ComeRecord(const DATI &d) {
    verifica::Record r{d.FIELD1, d.FIELD2, d.FIELD3}, letto;
    std::string b = verifica::Bytes(r);
    Verifica(verifica::Leggi(reinterpret_cast<const unsigned char *>(b.data()), letto),
             "a stored form that is no record");
    return letto;
}

struct ATTESO {
    std::vector<verifica::Record> lista;   // the data file after the import
    long importati = 0, presenti = 0, vuoti = 0, cambiati = 0, saltati = 0;
    std::multiset<std::string> righe;      // the report's lines before the totals
};

// A note as the report shows it: each control character of the input it
// quotes as its picture (U+2400 + c, U+2421 for DEL).
inline std::string Figurato(const std::string &t) {
    std::string r;
    for (unsigned char c : t) {
        if (c >= 0x20 && c != 0x7F) {
            r += static_cast<char>(c);
            continue;
        }
        unsigned u = c == 0x7F ? 0x2421 : 0x2400 + c;
        r += static_cast<char>(0xE0 | u >> 12);
        r += static_cast<char>(0x80 | (u >> 6 & 0x3F));
        r += static_cast<char>(0x80 | (u & 0x3F));
    }
    return r;
}

// A line about a contact as the model tells it: what was done, not why.
inline std::string Sommario(const std::string &riga, const std::string &nome) {
    std::string t = riga;
    size_t d = t.compare(0, nome.size() + 1, nome + ":") == 0 ? t.find(": ", nome.size() + 1) : std::string::npos;
    if (d == std::string::npos) return t;
    for (const char *tipo : {"saltato, ", "cambiato, "})
        if (t.compare(d + 2, strlen(tipo), tipo) == 0) return t.substr(0, d + 2) + std::string(tipo, strlen(tipo) - 2);
    return t;
}

// Typing the contacts one after the other on the data-entry screen: each in
// its stored form, unless a field cannot be stored or all are blank; one
// equal in all three fields to a record or to an earlier contact is not
// added; the others go after every record that does not sort after them.
inline ATTESO Modello(const std::vector<CONTATTO> &contatti, const std::vector<NOTA> &note, int taglia,
                      const std::vector<verifica::Record> &prima, const std::string &nome) {
    ATTESO a;
    a.lista = prima;
    std::set<std::tuple<std::string, std::string, std::string>> visti;
    for (const verifica::Record &r : prima) visti.insert({r.f1, r.f2, r.f3});
    std::string testo;
    for (const NOTA &n : note) testo += nome + ":" + std::to_string(n.riga) + ": " + Figurato(n.testo) + "\n";
    for (const std::string &r : Righe(testo)) a.righe.insert(Sommario(r, nome));
    for (const CONTATTO &c : contatti) {
        std::string f[3], perche;
        int e[3] = {FormaNome(c.cognome, 20, taglia, f[0], perche), FormaNome(c.nome, 20, taglia, f[1], perche),
                    FormaTelefono(c.telefono, taglia, f[2], perche)};
        int salta = 0, cambia = 0;
        for (int k : e) {
            salta |= k == F_INTRADUCIBILE || k == F_LUNGO;
            cambia |= k == F_CAMBIATO;
        }
        std::string dove = nome + ":" + std::to_string(c.riga) + ": ";
        if (salta) {
            ++a.saltati;
            a.righe.insert(dove + "saltato");
            continue;
        }
        verifica::Record r = ComeRecord(Immagazzinato(f[0], f[1], f[2]));
        if (verifica::TuttoRiempi(r.f1) && verifica::TuttoRiempi(r.f2) && verifica::TuttoRiempi(r.f3)) {
            ++a.vuoti;
            continue;
        }
        if (cambia) {
            ++a.cambiati;
            a.righe.insert(dove + "cambiato");
        }
        if (!visti.insert({r.f1, r.f2, r.f3}).second) {
            ++a.presenti;
            continue;
        }
        ++a.importati;
        a.lista.push_back(r);
    }
    // After every record that does not sort after it, in input order: a
    // stable sort of the records followed by the contacts.
    std::stable_sort(a.lista.begin(), a.lista.end(),
                     [](const verifica::Record &x, const verifica::Record &y) { return verifica::Confronta(x, y) < 0; });
    return a;
}

// Every run starts from an empty working directory; the captured messages stay.
inline void Svuota() {
    for (const auto &e : std::filesystem::directory_iterator("."))
        if (e.path().filename() != ".errori") std::filesystem::remove_all(e.path());
}

// The working directory holds these names and no other.
inline void SoloQuesti(std::vector<std::string> nomi, const char *dopo) {
    std::vector<std::string> visti;
    for (const auto &e : std::filesystem::directory_iterator("."))
        if (e.path().filename() != ".errori") visti.push_back(e.path().filename().string());
    std::sort(nomi.begin(), nomi.end());
    std::sort(visti.begin(), visti.end());
    std::string elenco;
    for (const auto &v : visti) elenco += " " + v;
    Verifica(visti == nomi, std::string("after ") + dopo + " the directory holds:" + elenco);
}

// The import of o.file into the data file of the working directory, which
// holds prima (absent when esiste is 0; sano: its records, sound and in key
// order, are lista), judged against the model. Returns the exit status.
inline int ImportaEVerifica(const OPZIONI_IMPORT &o, int esiste, const std::string &prima, int sano,
                            const std::vector<verifica::Record> &lista, std::vector<std::string> altri) {
    std::vector<CONTATTO> contatti;
    std::vector<NOTA> note;
    long lunghi = 0;
    const std::string ingresso = Leggi(o.file);
    // UTF-16 is decoded by the import alone: not modelled here.
    if (ingresso.compare(0, 2, "\xFF\xFE") == 0 || ingresso.compare(0, 2, "\xFE\xFF") == 0) return -1;
    const int genere = LettiInteri(ingresso, o.formato, contatti, note, lunghi);

    int stato = -1;
    std::string err = Catturato([&] { return Importa(o); }, stato);
    std::vector<std::string> righe = Righe(err);
    if (esiste) altri.push_back(NOME_DATI);
    auto ComEra = [&](const char *perche) {
        Verifica(Esiste(NOME_DATI) == (esiste != 0) && Leggi(NOME_DATI) == prima,
                 std::string(perche) + ": the data file changed");
        SoloQuesti(altri, perche);
    };
    if (!sano) {
        Verifica(stato == 1, "an import into an unsound data file did not fail: " + err);
        Verifica(righe.size() == 1, "an import into an unsound data file said more than one line: " + err);
        ComEra("an import refused");
        return stato;
    }
    if (genere == G_NESSUNO) {
        Verifica(stato == 1, "an input of no kind we read was not refused: " + err);
        Verifica(righe.size() == 1, "a refused input said more than one line: " + err);
        ComEra("an input refused");
        return stato;
    }
    ATTESO a = Modello(contatti, note, o.taglia, lista, o.file);
    a.saltati += lunghi;
    Verifica(!righe.empty(), "the import gave no report");
    // A file written says last how to go back.
    const int scritto = a.importati && !o.prova;
    if (scritto) {
        Verifica(righe.size() >= 2 && righe.back().find("per tornare indietro") != std::string::npos,
                 "a written import does not say how to go back: " + err);
        righe.pop_back();
    }
    char totali[200];
    snprintf(totali, sizeof totali, "%ld importati, %ld già presenti, %ld vuoti, %ld cambiati, %ld saltati", a.importati,
             a.presenti, a.vuoti, a.cambiati, a.saltati);
    const std::string &ultima = righe.back();
    Verifica(ultima.size() >= strlen(totali) && ultima.compare(ultima.size() - strlen(totali), std::string::npos, totali) == 0,
             std::string("the totals are not ") + totali + ": " + ultima);
    std::multiset<std::string> dette;
    for (size_t i = 0; i + 1 < righe.size(); ++i) dette.insert(Sommario(righe[i], o.file));
    Verifica(dette == a.righe, "the report's lines are not the readers' notes and the changed and skipped contacts: " + err);
    int atteso = a.saltati ? 1 : 0;
    Verifica(stato == atteso, "exit status " + std::to_string(stato) + ", not " + std::to_string(atteso) + ": " + err);
    if (!scritto) {
        ComEra(o.prova ? "a dry run" : "an import with nothing to add");
        return stato;
    }
    if (!esiste) altri.push_back(NOME_DATI);
    else altri.push_back(NOME_DATI ".PRIMA");
    SoloQuesti(altri, "an import");
    if (esiste) Verifica(Leggi(NOME_DATI ".PRIMA") == prima, "the data file replaced is not kept whole");
    std::string dopo = Leggi(NOME_DATI), perche;
    Verifica(verifica::Archivio(dopo, nullptr, &perche), "the data file after an import is not sound: " + perche);
    Verifica(dopo == verifica::Unisci(a.lista), "the data file after an import is not the records and the contacts added");
    return stato;
}

}  // namespace fuzz
