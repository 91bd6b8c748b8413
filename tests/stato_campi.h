// KARNELIO.STATO's parts as plain fields, for comparing two states: a line
// "*", URL, token, authentication for each collection, then its pairs'
// href, ETag, record and UID. Shared by the tests and the fuzz target.
#pragma once
#include <string>
#include <vector>

#include "sincro/sincro.h"

inline std::vector<std::vector<std::string>> CampiStato(const STATO &s) {
    std::vector<std::vector<std::string>> v;
    for (const STATO_RUBRICA &r : s.rubriche) {
        v.push_back({"*", r.url, r.token, r.metodo});
        for (const COPPIA &c : r.coppie) v.push_back({c.href, c.etag, c.record, c.uid});
    }
    return v;
}
