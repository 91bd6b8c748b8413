// Shared test fixture: every test runs in a fresh temporary directory with
// the console in test mode and the globals as at load.
#pragma once
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "console/seam.h"
#include "core/globali.h"

class Prova : public ::testing::Test {
protected:
    std::filesystem::path cartella_, prima_;

    void SetUp() override {
        prima_ = std::filesystem::current_path();
        char modello[] = "/tmp/karnelio-test-XXXXXX";
        ASSERT_NE(mkdtemp(modello), nullptr);
        cartella_ = modello;
        std::filesystem::current_path(cartella_);
        AzzeraGlobali();
        SeamAttiva();
    }
    void TearDown() override {
        AzzeraGlobali();
        SeamDisattiva();
        std::filesystem::current_path(prima_);
        std::error_code ec;
        std::filesystem::remove_all(cartella_, ec);
    }

    static std::string Leggi(const std::string &nome) {
        std::ifstream f(nome, std::ios::binary);
        return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
    }
    static void Scrivi(const std::string &nome, const std::string &dati) {
        std::ofstream f(nome, std::ios::binary | std::ios::trunc);
        f << dati;
    }
    static bool Esiste(const std::string &nome) { return std::filesystem::exists(nome); }
};
