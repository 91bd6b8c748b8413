// Every failure path of every writing operation, run on purpose: the disk
// room makes the Nth call of one kind fail, for every kind and every N the
// operation reaches. Each time the files must be exactly as before (or wholly
// new, when the failing call came after the rename), nothing may be left
// beside them, the screen must say what the files say, and the program must
// go on working.
#include "operazioni.h"
#include "store/guasti.h"

class GuastiDisco : public OperazioniDisco {
protected:
    const std::vector<Rec> tre_ = Numerati(3);
    Stato Prepara() { return OperazioniDisco::Prepara(tre_); }
};

TEST_F(GuastiDisco, EveryCallOfEveryWriteFailsInTurn) {
    const std::vector<Operazione> operazioni = Operazioni(tre_);
    for (const Operazione &op : operazioni) {
        SCOPED_TRACE(op.nome);
        // Unhindered, counting the calls of each kind.
        const Stato prima = Prepara();
        const Stato nuovo = op.dopo(prima);
        if (op.posto) op.posto();
        GuastoDisco conta;
        DiscoGuasto(&conta);
        Esegui(op);
        DiscoGuasto(nullptr);
        ASSERT_EQ(Ora(), nuovo);
        ASSERT_FALSE(Mostrato(op.fallito));
        ASSERT_EQ(conta.conta[D_WRITE] > 0 && conta.conta[D_FSYNC] > 0, true);

        for (int tipo = 0; tipo < D_TIPI; ++tipo) {
            for (long n = 1; n <= conta.conta[tipo]; ++n) {
                SCOPED_TRACE(std::string(NOMI_TIPI[tipo]) + " #" + std::to_string(n));
                ASSERT_EQ(Prepara(), prima);
                if (op.posto) op.posto();
                GuastoDisco g;
                g.tipo = tipo, g.ennesima = n, g.err = tipo == D_WRITE ? ENOSPC : EIO;
                DiscoGuasto(&g);
                Esegui(op);
                DiscoGuasto(nullptr);
                EXPECT_TRUE(g.scattato);

                const Stato ora = Ora();
                EXPECT_TRUE(ora == prima || ora == nuovo) << ora;
                // After the rename the change stands; before it nothing may have changed.
                if (tipo == D_DIRSYNC) {
                    EXPECT_EQ(ora, nuovo);
                } else if (tipo != D_READ && tipo != D_FSTAT) {
                    EXPECT_EQ(ora, prima);
                }
                EXPECT_EQ(Mostrato(op.fallito), ora == prima);
                if (!op.riuscito.empty()) {
                    EXPECT_EQ(Mostrato(op.riuscito), ora == nuovo);
                }
                EXPECT_EQ(Cartella(), (std::vector<std::string>{NOME_BAK, NOME_DATI, NOME_OPT}));
                FlussoSano();

                // The program goes on: the same keys now make the change.
                if (ora == prima) {
                    if (op.posto) op.posto();
                    Esegui(op);
                    EXPECT_EQ(Ora(), nuovo);
                    FlussoSano();
                }
            }
        }
    }
}
