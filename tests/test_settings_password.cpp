// The login dialog and the password change, driven by scripted keys.
#include <cctype>
#include <cstring>
#include <vector>

#include "console/gui.h"
#include "impostazioni.h"
#include "prova.h"
#include "settings/extra.h"

namespace {

constexpr uint8_t GIALLO_SU_ROSSO = 0x4E, ROSSO_SU_ROSSO = 0x44;
const std::string NEGATO = "   Accesso Negato ! Premi [Esc] per uscire   ";
const std::string PROMPT = "Inserisci parola d'ordine: [________________]";
const std::string NUOVA = "Nuova parola d'ordine: [____|___________]";
const std::string RISCRIVI = "    Riscrivila !: [________________]     ";
const std::string CAMBIATA = "   Parola d'ordine cambiata ! [Esc] torna ";
const std::string NON_CAMBIATA = " Parola d'ordine non cambiata ! [Esc] torna ";

class Accesso : public Prova {
protected:
    void SetUp() override {
        Prova::SetUp();
        ImpostaCodici();
        SeamPremuti(true);
    }
    static void Tasti(const std::vector<std::string> &parti) {
        for (const auto &p : parti) SeamTesto(p);
    }
};

}  // namespace

TEST_F(Accesso, TheRightPasswordGrantsAccess) {
    struct Caso {
        const char *nome;
        std::string memorizzata;
        std::vector<std::string> tasti;
    } casi[] = {
        {"typed in lower case", PREDEFINITA, {Minuscola(PREDEFINITA), "\r"}},
        {"spaces match the blank filler", "AB\xFF" "CD", {"ab cd\r"}},
        {"Esc after the right password", PREDEFINITA, {Minuscola(PREDEFINITA), "\x1B"}},
        {"Enter matches an empty password", "", {"\r"}},
        {"at the third attempt", "TERZA", {"prima\r", "\r", "terza\r"}},
    };
    for (const auto &c : casi) {
        ImpostaPassword(c.memorizzata);
        Tasti(c.tasti);
        EXPECT_EQ(Password(1), 1) << c.nome;
        EXPECT_EQ(SeamTastiInCoda(), 0u) << c.nome;
        EXPECT_EQ(FLAG, 0) << c.nome;
        EXPECT_EQ(SeamCampanelli(), 0) << c.nome;
    }
}

TEST_F(Accesso, TheDialogHidesWhatIsTypedAndNeverShowsThePassword) {
    Table(0, "Sotto", "aiuto");
    SeamRegistra(true);
    Tasti({Minuscola(PREDEFINITA), "\r"});
    ASSERT_EQ(Password(0), 1);
    // As the first key is awaited: the frame, the notice and the prompt.
    std::string cima(49, '\xCD');
    cima.front() = '\xC9';
    cima.back() = '\xBB';
    EXPECT_EQ(TestoIn(0, LARGA, 2, 1, 49), cima);
    EXPECT_EQ(TestoIn(0, LARGA, 8, 2, 13), "VERSIONE DEMO");
    EXPECT_EQ(TestoIn(0, LARGA, 4, 3, static_cast<int>(PROMPT.size())), PROMPT);
    for (size_t k = 0; k < SeamSchermate(); ++k)
        for (int y = 1; y <= RIGHE; ++y)
            EXPECT_EQ(SeamSchermataRiga(k, y).find(PREDEFINITA), std::string::npos) << k << " " << y;
    // Typed characters are red on red over the underscores; the rest stays yellow.
    for (int i = 0; i < 16; ++i) {
        EXPECT_EQ(CellaIn(LARGA, 32 + i, 3).attr, i < static_cast<int>(PREDEFINITA.size()) ? ROSSO_SU_ROSSO : GIALLO_SU_ROSSO);
        if (i >= static_cast<int>(PREDEFINITA.size())) {
            EXPECT_EQ(CellaIn(LARGA, 32 + i, 3).car, '_');
        }
    }
    EXPECT_EQ(CellaIn(LARGA, 8, 2).attr, GIALLO_SU_ROSSO);
    // Called with 0 the dialog lies over the screen; with 1 the screen is cleared first.
    EXPECT_NE(SeamRiga(2).find("Sotto"), std::string::npos);
    Tasti({Minuscola(PREDEFINITA), "\r"});
    ASSERT_EQ(Password(1), 1);
    EXPECT_EQ(SeamRiga(2), std::string(80, ' '));
    EXPECT_EQ(SeamRiga(9), std::string(80, ' '));
    EXPECT_EQ(SeamTestoA(1, 12, 15), std::string(15, ' '));
}

TEST_F(Accesso, ThreeMissesDenyWithOneBellAndOnlyEscLeaves) {
    SeamRegistra(true);
    Tasti({"uno\r", "\r", Minuscola(PREDEFINITA) + "x\r"});
    // While the denial waits: the right password, Enter and F1 do nothing.
    Tasti({Minuscola(PREDEFINITA), "\r"});
    SeamTasti({tasti::F1, tasti::ESC, 'z'});
    EXPECT_EQ(Password(1), 0);
    EXPECT_EQ(SeamTastiInCoda(), 1u);   // the key after Esc is left alone
    EXPECT_EQ(SeamCampanelli(), 1);
    EXPECT_EQ(TestoIn(LARGA, 4, 3, static_cast<int>(NEGATO.size())), NEGATO);
    for (int i = 0; i < static_cast<int>(NEGATO.size()); ++i) EXPECT_EQ(CellaIn(LARGA, 4 + i, 3).attr, GIALLO_SU_ROSSO);
    // Each attempt starts from a cleared, empty prompt.
    size_t inizi[] = {0, 4, 5};
    for (size_t k : inizi) EXPECT_EQ(TestoIn(k, LARGA, 4, 3, static_cast<int>(PROMPT.size())), PROMPT) << k;
    EXPECT_EQ(FLAG, 0);
}

TEST_F(Accesso, KeysTypedAheadAreDropped) {
    auto giusta = Minuscola(PREDEFINITA);
    std::vector<int> anticipo(giusta.begin(), giusta.end());
    anticipo.push_back(tasti::ENTER);
    auto InAnticipo = [&] {
        for (int k : anticipo) SeamInAnticipo({k});
    };
    InAnticipo();               // before the dialog
    Tasti({"no\r"});            // first attempt, wrong
    InAnticipo();               // typed while the miss was handled
    Tasti({giusta, "\r"});      // second attempt
    EXPECT_EQ(Password(1), 1);
    EXPECT_EQ(SeamTastiInCoda(), 0u);
}

TEST_F(Accesso, ChangingThePassword) {
    auto login = Minuscola(PREDEFINITA) + "\r";
    struct Caso {
        const char *nome;
        std::vector<std::string> tasti;
        std::string nuova;   // the password afterwards
        std::string esito;   // the message at (4,3); "" when the login step failed
    } casi[] = {
        {"5 characters bring the prompt back", {login, "abcde\r", "abcdef\r", "abcdef\r"}, "ABCDEF", CAMBIATA},
        {"mismatching confirmation", {login, "segreto\r", "segretx\r"}, PREDEFINITA, NON_CAMBIATA},
        {"Esc ends the edits as Enter", {login, "con esc\x1B", "CON ESC\x1B"}, "CON\xFF" "ESC", CAMBIATA},
        {"at most 16 characters", {login, "abcdefghijklmnopqr\r", "abcdefghijklmnop\r"}, "ABCDEFGHIJKLMNOP", CAMBIATA},
        {"the login step fails", {"a\r", "b\r", "c\r"}, PREDEFINITA, ""},
    };
    for (const auto &c : casi) {
        AzzeraGlobali();
        ImpostaCodici();
        ScriviOpt();
        std::string prima = Leggi(NOME_OPT);
        SeamRegistra(true);
        Tasti(c.tasti);
        SeamTasti({'x', tasti::ENTER, tasti::ESC});   // only Esc closes the last message
        CambiaPassword();
        EXPECT_EQ(SeamTastiInCoda(), 0u) << c.nome;
        EXPECT_STREQ(PASSWORD, c.nuova.c_str()) << c.nome;
        EXPECT_EQ(FLAG, 0) << c.nome;
        EXPECT_EQ(Leggi(NOME_OPT), c.nuova == PREDEFINITA ? prima : FileOpzioni(1, c.nuova)) << c.nome;
        if (c.esito.empty()) {
            EXPECT_EQ(TestoIn(LARGA, 4, 3, static_cast<int>(NEGATO.size())), NEGATO) << c.nome;
            continue;
        }
        EXPECT_EQ(TestoIn(LARGA, 4, 3, static_cast<int>(c.esito.size())), c.esito) << c.nome;
        // Every new-password prompt (after the login keys) starts empty, and the
        // confirmation prompt follows the last one.
        size_t k = login.size();
        for (size_t t = 1; t + 1 < c.tasti.size(); ++t) {
            EXPECT_EQ(TestoIn(k, LARGA, 8, 3, static_cast<int>(NUOVA.size())), NUOVA) << c.nome << " prompt " << t;
            k += c.tasti[t].size();
        }
        EXPECT_EQ(TestoIn(k, LARGA, 8, 3, static_cast<int>(RISCRIVI.size())), RISCRIVI) << c.nome;
    }
}

TEST_F(Accesso, AfterAChangeTheNextLoginNeedsTheNewPassword) {
    // The second one, as an Italian keyboard types it, ends in an accented letter.
    const std::string nuove[] = {"nuova1", "lavor\x95"};
    for (const auto &nuova : nuove) {
        AzzeraGlobali();
        ImpostaCodici();
        ScriviOpt();
        Tasti({Minuscola(PREDEFINITA), "\r", nuova + "\r", nuova + "\r", "\x1B"});
        CambiaPassword();
        std::string attesa = nuova;
        for (auto &c : attesa) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
        ASSERT_STREQ(PASSWORD, attesa.c_str());
        AzzeraGlobali();
        ImpostaCodici();
        LeggiOpt();
        EXPECT_STREQ(PASSWORD, attesa.c_str()) << nuova;
        Tasti({Minuscola(PREDEFINITA), "\r", Minuscola(PREDEFINITA), "\r", Minuscola(PREDEFINITA), "\r", "\x1B"});
        EXPECT_EQ(Password(1), 0) << nuova;
        Tasti({nuova + "\r"});
        EXPECT_EQ(Password(1), 1) << nuova;
    }
}

TEST_F(Accesso, TheChangeHidesWhatIsTypedAndDropsKeysTypedAhead) {
    auto login = Minuscola(PREDEFINITA) + "\r";
    // The field at column x of row 3 after two typed characters: red on red
    // over the first two cells, the cursor on the third, the rest of the line yellow.
    auto Campo = [&](const std::string &riga, int x) {
        EXPECT_EQ(SeamCursoreX(), x + 2 + 14);
        EXPECT_EQ(SeamCursoreY(), 3 + 9);
        for (int i = 0; i < static_cast<int>(riga.size()); ++i) {
            int c = 8 + i;
            bool nascosto = c == x || c == x + 1;
            EXPECT_EQ(CellaIn(LARGA, c, 3).attr, nascosto ? ROSSO_SU_ROSSO : GIALLO_SU_ROSSO) << c;
            if (!nascosto) {
                EXPECT_EQ(CellaIn(LARGA, c, 3).car, static_cast<unsigned char>(riga[static_cast<size_t>(i)])) << c;
            }
        }
    };
    ScriviOpt();
    Tasti({login, "ab"});
    EXPECT_THROW(CambiaPassword(), SeamTastiFiniti);
    Campo(NUOVA, 32);

    // Keys typed ahead after the new password are dropped: they would make a mismatching confirmation.
    auto Anticipo = [] { SeamInAnticipo({'x', tasti::ENTER}); };
    Tasti({login, "abcdef\r"});
    Anticipo();
    Tasti({"ab"});
    EXPECT_THROW(CambiaPassword(), SeamTastiFiniti);
    Campo(RISCRIVI, 27);

    Tasti({login, "abcdef\r"});
    Anticipo();
    Tasti({"abcdef\r", "\x1B"});
    CambiaPassword();
    EXPECT_STREQ(PASSWORD, "ABCDEF");
    for (int i = 0; i < static_cast<int>(CAMBIATA.size()); ++i) EXPECT_EQ(CellaIn(LARGA, 4 + i, 3).attr, GIALLO_SU_ROSSO) << i;
}
