// Random sequences of inserts, deletes, searches and moves, checked against a
// model that keeps the file in memory and follows the record-by-record
// algorithms literally: every positioning re-reads from the start. The model
// formats and compares records by code of its own, so that a fault in the
// store's formatter or comparisons shows as a difference. make test runs the
// first few seeds; KARNELIO_CADUTE=tutte (make crash-check) runs them all.
#include <cstdlib>
#include <random>
#include <string>
#include <string_view>

#include "archivio.h"
#include "verifica.h"

namespace {

// The key order, apart from the store's: a blank field (empty or filler only)
// compares as spaces, l of them when it is the record's own field; a filler
// byte compares as a space; bytes are unsigned and a prefix sorts first.
// Like the store's comparison it leaves the record's field in its stored
// form: a blank field becomes l filler bytes, a space a filler byte.
int Ordine(char *campo, const char *altro, int l) {
    auto bianco = [](const std::string &s) { return s.find_first_not_of('\xFF') == std::string::npos; };
    auto confronto = [](std::string s) {
        for (char &c : s)
            if (c == '\xFF') c = ' ';
        return s;
    };
    std::string a = campo, b = altro;
    std::string x = bianco(a) ? std::string(static_cast<size_t>(l), ' ') : confronto(a);
    std::string y = bianco(b) ? std::string(b.size(), ' ') : confronto(b);
    std::string memo = bianco(a) ? std::string(static_cast<size_t>(l), '\xFF') : a;
    for (char &c : memo)
        if (c == ' ') c = '\xFF';
    memcpy(campo, memo.c_str(), memo.size() + 1);
    return x.compare(y);   // char_traits<char> compares as unsigned char
}

// The prefix test of the search: str begins the field.
bool Inizia(const char *str, const char *campo) { return std::string_view(campo).starts_with(str); }

class Modello {
public:
    std::string dati;

    int32_t Pos() const { return static_cast<int32_t>(pos_ / 57 + 1); }
    int32_t Last() const { return static_cast<int32_t>(dati.size() / 57 + 1); }
    bool Fine() const { return eof_; }

    void Rewind() {
        pos_ = 0;
        eof_ = false;
    }
    void Forward() {
        pos_ = dati.size();
        eof_ = false;
    }

    void LeggiBlocco(DATI *b) {
        Token(b->FIELD1, 20);
        Token(b->FIELD2, 20);
        Token(b->FIELD3, 10);
    }

    void Posiziona(int32_t p) {
        Rewind();
        DATI d;
        for (int32_t j = 1; j <= p - 1; ++j) LeggiBlocco(&d);
    }

    DATI Visualize(int fl) {
        DATI r = Vuoto();
        if (fl == 0) LeggiBlocco(&r);
        if (fl == 1) {
            Posiziona(Pos() - 1);
            LeggiBlocco(&r);
        }
        return r;
    }

    DATI Visualizing() {
        DATI r = Vuoto();
        if (!eof_) LeggiBlocco(&r);
        return r;
    }

    void Insert(DATI *blocco) {
        DATI com = Vuoto();
        int32_t p = 0;
        if (dati.empty()) {
            Scrivi(dati, blocco);
            Rewind();
            return;
        }
        Rewind();
        while (!eof_ && Ordine(blocco->FIELD1, com.FIELD1, 20) > 0) {
            LeggiBlocco(&com);
            ++p;
        }
        if (Ordine(blocco->FIELD1, com.FIELD1, 20) == 0) {
            while (!eof_ && Ordine(blocco->FIELD2, com.FIELD2, 20) >= 0 &&
                   Ordine(blocco->FIELD1, com.FIELD1, 20) == 0) {
                LeggiBlocco(&com);
                ++p;
            }
        }
        if (p == Last()) {
            Forward();
            Scrivi(dati, blocco);
        } else {
            std::string tmp;
            int32_t last = Last();
            for (int32_t i = 1; i < p; ++i) Copia(i, tmp);
            Scrivi(tmp, blocco);
            for (int32_t i = p; i < last; ++i) Copia(i, tmp);
            dati = tmp;
        }
        Rewind();
    }

    // A number that names no record leaves the file as it is.
    void Delete(int32_t p) {
        int32_t last = Last();
        if (p >= 1 && p < last) {
            std::string tmp;
            Rewind();
            for (int32_t i = 1; i < p; ++i) Copia(i, tmp);
            for (int32_t i = p + 1; i < last; ++i) Copia(i, tmp);
            dati = tmp;
        }
        Rewind();
    }

    bool Search(int n, const char *str, int fl, DATI *trovato) {
        DATI b = Vuoto();
        auto prova = [&] {
            return (n == 1 && Inizia(str, b.FIELD1)) || (n == 2 && Inizia(str, b.FIELD2)) ||
                   (n == 3 && Inizia(str, b.FIELD3));
        };
        if (fl == 0) {
            while (!eof_) {
                LeggiBlocco(&b);
                if (prova()) return *trovato = b, true;
            }
        } else if (fl == 1) {
            while (Pos() != 1) {
                Posiziona(Pos() - 1);
                LeggiBlocco(&b);
                if (prova()) return *trovato = b, true;
            }
        }
        return false;
    }

private:
    size_t pos_ = 0;
    bool eof_ = false;

    static DATI Vuoto() {
        DATI d;
        memset(&d, 0, sizeof d);
        return d;
    }

    int Prendi() {
        if (pos_ < dati.size()) return static_cast<unsigned char>(dati[pos_++]);
        eof_ = true;
        return EOF;
    }

    void Token(char *campo, int w) {
        int c;
        do c = Prendi();
        while (c == ' ' || (c >= 9 && c <= 13));
        if (c == EOF) return;
        int i = 0;
        while (c != EOF && c != 0 && c != ' ' && !(c >= 9 && c <= 13)) {
            campo[i++] = static_cast<char>(c);
            c = Prendi();
        }
        campo[i] = 0;
        if (c != EOF) --pos_;
        ASSERT_LE(i, w);
    }

    // The record's 57 bytes: each field cut at its width, white space in it
    // stored as filler (it would split the field on reading).
    void Scrivi(std::string &f, DATI *b) {
        auto memo = [](const char *campo, size_t w) {
            std::string s(campo, strnlen(campo, w));
            for (char &c : s)
                if (c == ' ' || (c >= 9 && c <= 13)) c = '\xFF';
            return s;
        };
        f += verifica::Bytes({memo(b->FIELD1, 20), memo(b->FIELD2, 20), memo(b->FIELD3, 10)});
        if (&f == &dati) pos_ = dati.size();
    }

    void Copia(int32_t i, std::string &tmp) {
        DATI com = Vuoto();
        Posiziona(i);
        LeggiBlocco(&com);
        Scrivi(tmp, &com);
    }
};

class Generatore {
public:
    explicit Generatore(unsigned seme) : rng_(seme) {}

    int Fino(int n) { return static_cast<int>(rng_() % static_cast<unsigned>(n)); }

    std::string Testo(size_t max) {
        static const std::string lettere = "AAB1Z\xFF\xFF\x8A\x01 ";
        size_t l = static_cast<size_t>(Fino(static_cast<int>(max) + 1));
        if (Fino(8) == 0) l = max;
        std::string s;
        for (size_t i = 0; i < l; ++i) s += lettere[static_cast<size_t>(Fino(static_cast<int>(lettere.size())))];
        return s;
    }

    DATI Record() {
        static const char *cognomi[] = {"", "\xFF", "\xFF\xFF", "DE", "DE\xFFROSSI", "DEA", "DE ROSSI",
                                        "ROSSI", "1A", "\x8A", "Z", " \xFF", "  "};
        static const char *nomi[] = {"", "\xFF", "ANNA", "ANNA\xFFMARIA", "B", "  ", " A"};
        std::string f1 = Fino(3) ? cognomi[Fino(13)] : Testo(20);
        std::string f2 = Fino(3) ? nomi[Fino(7)] : Testo(20);
        std::string f3;
        for (int i = Fino(11); i > 0; --i) f3 += static_cast<char>('0' + Fino(10));
        return Rec(f1, f2, f3);
    }

private:
    std::mt19937 rng_;
};

unsigned Semi() {
    const char *e = getenv("KARNELIO_CADUTE");
    return e && std::string(e) == "tutte" ? 30 : 5;
}

}  // namespace

TEST_F(Archivio, RandomSequencesMatchTheLiteralModel) {
    int trovati = 0, ricostruzioni = 0;
    const unsigned semi = Semi();
    for (unsigned seme = 1; seme <= semi; ++seme) {
        SCOPED_TRACE(seme);
        Generatore g(seme);
        Modello m;
        Apri(std::string());
        std::vector<DATI> visti;
        for (int passo = 0; passo < 150; ++passo) {
            SCOPED_TRACE(passo);
            int azione = g.Fino(20);
            if (azione < 7) {
                DATI a = g.Record(), b = a;
                ino_t prima = Inode(NOME_DATI);
                ASSERT_EQ(Insert(&a), 1);
                m.Insert(&b);
                EXPECT_EQ(DiRec(a), DiRec(b));
                ricostruzioni += Inode(NOME_DATI) != prima;
                visti.push_back(a);
            } else if (azione < 9) {
                int32_t p = g.Fino(m.Last() + 3) - 1;
                ASSERT_EQ(Delete(p), 1);
                m.Delete(p);
            } else if (azione < 15) {
                int n = g.Fino(10) == 0 ? 4 * g.Fino(2) : 1 + g.Fino(3);
                int fl = g.Fino(12) == 0 ? 2 : g.Fino(2);
                std::string str;
                if (!visti.empty() && g.Fino(4)) {
                    const DATI &d = visti[static_cast<size_t>(g.Fino(static_cast<int>(visti.size())))];
                    std::string campo = n == 2 ? d.FIELD2 : n == 3 ? d.FIELD3 : d.FIELD1;
                    str = campo.substr(0, static_cast<size_t>(1 + g.Fino(21)));
                }
                if (str.empty()) str = g.Testo(21) + "A";
                DATI atteso;
                bool c = m.Search(n, str.c_str(), fl, &atteso);
                DATI *r = Search(n, str.c_str(), fl);
                ASSERT_EQ(r != nullptr, c);
                if (r) {
                    EXPECT_EQ(DiRec(*r), DiRec(atteso));
                    ++trovati;
                }
                free(r);
            } else if (azione < 17) {
                int32_t p = g.Fino(m.Last() + 4) - 2;
                Posiziona(p);
                m.Posiziona(p);
            } else {
                int fl = g.Fino(4) - 1;
                DATI *r = fl == 2 ? Visualizing() : Visualize(fl);
                DATI atteso = fl == 2 ? m.Visualizing() : m.Visualize(fl);
                EXPECT_EQ(DiRec(*r), DiRec(atteso));
                free(r);
            }
            ASSERT_EQ(Leggi(NOME_DATI), m.dati);
            ASSERT_EQ(Pos(FD), m.Pos());
            ASSERT_EQ(feof(FD) != 0, m.Fine());
            ASSERT_EQ(Last(FD), m.Last());
        }
        fclose(FD);
        FD = nullptr;
    }
    // The sequences reach the interesting roads: 200 finds and 300 rebuilds
    // over the 30 seeds, in proportion over fewer.
    const int n = static_cast<int>(semi);
    EXPECT_GT(trovati, 20 * n / 3);
    EXPECT_GT(ricostruzioni, 10 * n);
}
