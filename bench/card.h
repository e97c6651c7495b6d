#pragma once
// Fills `patient` as a whole card of organisation `mo`, as the client's save sends it;
// `birthYear` varies it a little.
#include <cstdint>

#include "orm/model.h"

namespace bench {

inline void FillCard(orm::TSQLPatients& patient, int64_t mo, int birthYear) {
    patient.SS = "112-233-445 95";
    patient.Fam = "НОВИКОВА";
    patient.Im = "ЕЛЕНА";
    patient.Ot = "ПЕТРОВНА";
    patient.Sex = "Ж";
    patient.Dr = orm::EncodeDate(birthYear, 3, 2);
    patient.Region = "ЦЕНТРАЛЬНЫЙ";
    patient.Locality = "ГОРОД";
    patient.Street = "МИРА";
    patient.House = "17";
    patient.Flat = "34";
    patient.MO = static_cast<int32_t>(mo);
    patient.Uchet = 1;
    patient.DS = 1;
    patient.Last_visit = orm::EncodeDate(2024, 6, 1);
    patient.Uchet_vzat = orm::EncodeDate(2024, 1, 10);
    patient.Input = orm::EncodeDateTime(2024, 6, 15, 12, 0, 0);
}

}  // namespace bench
