/*
 * Fills a fresh register inside one write transaction. It inserts the MO, Uchet, Reason and
 * Diagnose rows first, then one account per organisation, then the patients, and last the
 * register's name in Options. A single Random with a fixed seed drives every choice, and
 * InsertAccounts and InsertPatients draw from it in turn, so their order fixes what each one gets.
 * Passwords of organisations that have no listed account come from the system's random source
 * instead and are returned to the caller. Patient dates are drawn relative to today's UTC date. A
 * few per mille of the patient values are set to implausible or empty entries on purpose, along
 * with wrong check numbers from Snils and repeated people.
 */
#include "server/demo/demo.h"

#include <chrono>
#include <cstdio>
#include <initializer_list>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "orm/protocol.h"
#include "orm/snils.h"
#include "server/store/database.h"
#include "server/store/transaction.h"

namespace server {
namespace {

// A small deterministic generator (the same register on every machine and library).
class Random {
public:
    explicit Random(uint64_t seed) : state_(seed) {}
    // A 64-bit linear congruential step. The result keeps bits 33 and up and folds them into [0,
    // bound). bound must be positive, because the modulo by zero is undefined.
    uint32_t Next(uint32_t bound) {
        state_ = state_ * 6364136223846793005ULL + 1442695040888963407ULL;
        return static_cast<uint32_t>((state_ >> 33) % bound);
    }
    // Counts in thousandths: Chance(700) is true about 70% of the time, and Chance(15) about 1.5%.
    bool Chance(uint32_t perMille) { return Next(1000) < perMille; }
    template <typename T>
    const T& Pick(const std::vector<T>& items) {
        // items must not be empty, or Next takes a modulo by zero.
        return items[Next(static_cast<uint32_t>(items.size()))];
    }

private:
    uint64_t state_;
};

// id becomes MO.ID and the patients' MO. login is both the MO's Login and its account's logon.
// region selects the localities and builds the address. patients is how many rows to draw for this
// organisation.
struct Organisation {
    int id;
    const char* name;
    const char* fullName;
    const char* region;
    const char* login;
    int patients;
};

const std::vector<Organisation> kOrganisations{
    {1, "Демонстрационная МО", "ГБУЗ «Демонстрационная медицинская организация»", "Центральный",
     "ДЕМО", 3000},
    {5, "Заречная ЦРБ", "ГБУЗ «Заречная центральная районная больница»", "Заречный", "ЗАРЕЧНАЯ",
     2200},
    {12, "Приозерная ЦРБ", "ГБУЗ «Приозерная центральная районная больница»", "Приозерный",
     "ПРИОЗЕРНАЯ", 2500},
    {19, "Лесная ЦРБ", "ГБУЗ «Лесная центральная районная больница»", "Лесной", "ЛЕСНАЯ", 2000},
    {23, "Степная ЦРБ", "ГБУЗ «Степная центральная районная больница»", "Степной", "СТЕПНАЯ", 2100},
    {37, "Областной наркодиспансер", "ГБУЗ «Областной наркологический диспансер»", "Центральный",
     "ИТОГ", 4000},
    {44, "Городская поликлиника №2", "ГБУЗ «Городская поликлиника №2»", "Центральный", "ГП2", 2600},
    {52, "Северная ЦРБ", "ГБУЗ «Северная центральная районная больница»", "Северный", "СЕВЕРНАЯ",
     2300},
    {60, "Сосновская УБ", "ГБУЗ «Сосновская участковая больница»", "Лесной", "СОСНОВКА", 2000},
    {68, "Березовская ЦРБ", "ГБУЗ «Березовская центральная районная больница»", "Заречный",
     "БЕРЕЗОВКА", 2400},
    {75, "ПНД №1", "ГБУЗ «Психоневрологический диспансер №1»", "Центральный", "ПНД1", 3200},
    {81, "Областная психбольница", "ГБУЗ «Областная психиатрическая больница»", "Северный", "ОПБ",
     3500},
};

// An account applies to the organisation whose login equals its logon. An account with no such
// organisation is added only when its group is Export.
struct DemoAccount {
    const char* logon;
    const char* password;
    const char* group;
};
// Accounts whose passwords the README lists; the other organisations' users get
// unguessable passwords until an administrator sets one (set-password).
const std::vector<DemoAccount> kAccounts{
    {"ДЕМО", "DEMO", "User"}, {"ИТОГ", "ITOG", "Region"}, {"ЭКС", "EXPORT", "Export"}};

// Inserted in this order, so on the fresh schema their IDs run from 1 to 5. Active patients draw
// from 1 to 4.
const std::vector<std::pair<const char*, const char*>> kUchet{
    {"Д-учет", "Д"},
    {"Консультативное наблюдение", "КН"},
    {"Профилактическое наблюдение", "ПН"},
    {"Активное диспансерное наблюдение", "АДН"},
    {"Архивный", "А"},
};
// The ID of the fifth row of kUchet, so it must follow that row's position.
constexpr int kArchiveUchet = 5;

// A patient's Reason is 1 plus an index into this list, so the list's order fixes the IDs.
const std::vector<const char*> kReasons{
    "Выздоровление",
    "Стойкая ремиссия",
    "Смерть",
    "Выбытие из района обслуживания",
    "Перевод в другую МО",
    "Отказ от наблюдения",
    "Осуждение к лишению свободы",
    "Изменение диагноза",
};

// In Diagnose each block code is followed by its subcodes: ten generated ones for F10 to F19, and
// the matching entries of kSubcodes for the other blocks.
const std::vector<std::pair<const char*, const char*>> kChapterV{
    {"F00", "Деменция при болезни Альцгеймера"},
    {"F01", "Сосудистая деменция"},
    {"F02", "Деменция при других болезнях"},
    {"F03", "Деменция неуточненная"},
    {"F04",
     "Органический амнестический синдром, не вызванный алкоголем или другими психоактивными "
     "веществами"},
    {"F05", "Делирий, не вызванный алкоголем или другими психоактивными веществами"},
    {"F06",
     "Другие психические расстройства, обусловленные повреждением и дисфункцией головного мозга"},
    {"F07",
     "Расстройства личности и поведения вследствие болезни, повреждения или дисфункции головного "
     "мозга"},
    {"F09", "Органическое или симптоматическое психическое расстройство неуточненное"},
    {"F10", "Психические и поведенческие расстройства, вызванные употреблением алкоголя"},
    {"F11", "Психические и поведенческие расстройства, вызванные употреблением опиоидов"},
    {"F12", "Психические и поведенческие расстройства, вызванные употреблением каннабиоидов"},
    {"F13",
     "Психические и поведенческие расстройства, вызванные употреблением седативных или снотворных "
     "средств"},
    {"F14", "Психические и поведенческие расстройства, вызванные употреблением кокаина"},
    {"F15",
     "Психические и поведенческие расстройства, вызванные употреблением других стимуляторов, "
     "включая кофеин"},
    {"F16", "Психические и поведенческие расстройства, вызванные употреблением галлюциногенов"},
    {"F17", "Психические и поведенческие расстройства, вызванные употреблением табака"},
    {"F18",
     "Психические и поведенческие расстройства, вызванные употреблением летучих растворителей"},
    {"F19",
     "Психические и поведенческие расстройства, вызванные одновременным употреблением нескольких "
     "наркотических средств и использованием других психоактивных веществ"},
    {"F20", "Шизофрения"},
    {"F21", "Шизотипическое расстройство"},
    {"F22", "Хронические бредовые расстройства"},
    {"F23", "Острые и преходящие психотические расстройства"},
    {"F24", "Индуцированное бредовое расстройство"},
    {"F25", "Шизоаффективные расстройства"},
    {"F28", "Другие неорганические психотические расстройства"},
    {"F29", "Неорганический психоз неуточненный"},
    {"F30", "Маниакальный эпизод"},
    {"F31", "Биполярное аффективное расстройство"},
    {"F32", "Депрессивный эпизод"},
    {"F33", "Рекуррентное депрессивное расстройство"},
    {"F34", "Устойчивые расстройства настроения [аффективные расстройства]"},
    {"F38", "Другие расстройства настроения [аффективные]"},
    {"F39", "Расстройство настроения [аффективное] неуточненное"},
    {"F40", "Фобические тревожные расстройства"},
    {"F41", "Другие тревожные расстройства"},
    {"F42", "Обсессивно-компульсивное расстройство"},
    {"F43", "Реакция на тяжелый стресс и нарушения адаптации"},
    {"F44", "Диссоциативные [конверсионные] расстройства"},
    {"F45", "Соматоформные расстройства"},
    {"F48", "Другие невротические расстройства"},
    {"F50", "Расстройства приема пищи"},
    {"F51", "Расстройства сна неорганической этиологии"},
    {"F52", "Половая дисфункция, не обусловленная органическим нарушением или болезнью"},
    {"F53", "Психические расстройства и расстройства поведения, связанные с послеродовым периодом"},
    {"F54", "Психологические и поведенческие факторы, связанные с расстройствами или болезнями"},
    {"F55", "Злоупотребление веществами, не вызывающими зависимости"},
    {"F59", "Поведенческие синдромы, связанные с физиологическими нарушениями, неуточненные"},
    {"F60", "Специфические расстройства личности"},
    {"F61", "Смешанные и другие расстройства личности"},
    {"F62", "Стойкие изменения личности, не связанные с повреждением или болезнью головного мозга"},
    {"F63", "Расстройства привычек и влечений"},
    {"F64", "Расстройства половой идентификации"},
    {"F65", "Расстройства сексуального предпочтения"},
    {"F66",
     "Психологические и поведенческие расстройства, связанные с половым развитием и ориентацией"},
    {"F68", "Другие расстройства личности и поведения в зрелом возрасте"},
    {"F69", "Расстройство личности и поведения в зрелом возрасте неуточненное"},
    {"F70", "Умственная отсталость легкой степени"},
    {"F71", "Умственная отсталость умеренная"},
    {"F72", "Умственная отсталость тяжелая"},
    {"F73", "Умственная отсталость глубокая"},
    {"F78", "Другие формы умственной отсталости"},
    {"F79", "Умственная отсталость неуточненная"},
    {"F80", "Специфические расстройства развития речи и языка"},
    {"F81", "Специфические расстройства развития учебных навыков"},
    {"F82", "Специфические расстройства развития моторной функции"},
    {"F83", "Смешанные специфические расстройства психологического развития"},
    {"F84", "Общие расстройства психологического развития"},
    {"F88", "Другие расстройства психологического развития"},
    {"F89", "Расстройство психологического развития неуточненное"},
    {"F90", "Гиперкинетические расстройства"},
    {"F91", "Расстройства поведения"},
    {"F92", "Смешанные расстройства поведения и эмоций"},
    {"F93", "Эмоциональные расстройства, начало которых специфично для детского возраста"},
    {"F94",
     "Расстройства социального функционирования с началом, специфичным для детского и "
     "подросткового возраста"},
    {"F95", "Тики"},
    {"F98",
     "Другие эмоциональные расстройства и расстройства поведения с началом, обычно приходящимся на "
     "детский и подростковый возраст"},
    {"F99", "Психическое расстройство без дополнительных уточнений"},
};

// Fourth characters of F10–F19, the same for every substance.
const std::vector<const char*> kSubstanceStates{
    "острая интоксикация",
    "пагубное употребление",
    "синдром зависимости",
    "абстинентное состояние",
    "абстинентное состояние с делирием",
    "психотическое расстройство",
    "амнестический синдром",
    "резидуальное и отсроченное психотическое расстройство",
    "другие психические расстройства и расстройства поведения",
    "неуточненное психическое расстройство и расстройство поведения",
};

// Each entry is added right after the block its code starts with. An entry whose block is absent
// from kChapterV is never inserted.
const std::vector<std::pair<const char*, const char*>> kSubcodes{
    {"F20.0", "Параноидная шизофрения"},
    {"F20.1", "Гебефренная шизофрения"},
    {"F20.2", "Кататоническая шизофрения"},
    {"F20.3", "Недифференцированная шизофрения"},
    {"F20.4", "Постшизофреническая депрессия"},
    {"F20.5", "Остаточная шизофрения"},
    {"F20.6", "Простой тип шизофрении"},
    {"F20.8", "Другой тип шизофрении"},
    {"F20.9", "Шизофрения неуточненная"},
    {"F31.0", "Биполярное аффективное расстройство, текущий эпизод гипомании"},
    {"F31.3", "Биполярное аффективное расстройство, текущий эпизод легкой или умеренной депрессии"},
    {"F32.0", "Депрессивный эпизод легкой степени"},
    {"F32.1", "Депрессивный эпизод средней степени"},
    {"F32.2", "Депрессивный эпизод тяжелой степени без психотических симптомов"},
    {"F41.0", "Паническое расстройство [эпизодическая пароксизмальная тревожность]"},
    {"F41.1", "Генерализованное тревожное расстройство"},
    {"F43.1", "Посттравматическое стрессовое расстройство"},
    {"F60.3", "Эмоционально неустойчивое расстройство личности"},
    {"F70.0",
     "Умственная отсталость легкой степени с указанием на отсутствие или слабую выраженность "
     "нарушения поведения"},
    {"F70.1",
     "Умственная отсталость легкой степени, значительное нарушение поведения, требующее ухода и "
     "лечения"},
    {"F71.0",
     "Умственная отсталость умеренная с указанием на отсутствие или слабую выраженность нарушения "
     "поведения"},
    {"F84.0", "Детский аутизм"},
};

// Added after all of chapter V.
const std::vector<std::pair<const char*, const char*>> kZCodes{
    {"Z03.2", "Наблюдение при подозрении на психическое расстройство"},
    {"Z50.2", "Реабилитация лиц, страдающих алкоголизмом"},
    {"Z50.3", "Реабилитация лиц, страдающих наркоманией"},
    {"Z71.4", "Консультирование и наблюдение по поводу алкоголизма"},
    {"Z71.5", "Консультирование и наблюдение по поводу наркомании"},
    {"Z72.0", "Употребление табака"},
};

// Codes patients carry, more often the ones a narcology register sees most.
const std::vector<const char*> kCommonCodes{
    "F10.2", "F10.2", "F10.2", "F10.2", "F10.1", "F10.1", "F10.3", "F10.5", "F11.2",
    "F11.2", "F12.1", "F12.2", "F15.2", "F19.2", "F19.1", "F13.2", "F17.2", "F20.0",
    "F20.0", "F20.5", "F31.3", "F32.1", "F41.1", "F43.1", "F60.3", "F70.0", "F70.1",
    "F71.0", "F07",   "F06",   "F84.0", "Z71.4", "Z03.2", "F10.6", "F18.1", "F14.1"};

// The male and female forms of one name, so a patient's surname and patronymic agree with the
// drawn sex.
struct Name {
    const char* male;
    const char* female;
};
const std::vector<Name> kSurnames{
    {"ИВАНОВ", "ИВАНОВА"},         {"СМИРНОВ", "СМИРНОВА"},       {"КУЗНЕЦОВ", "КУЗНЕЦОВА"},
    {"ПОПОВ", "ПОПОВА"},           {"ВАСИЛЬЕВ", "ВАСИЛЬЕВА"},     {"ПЕТРОВ", "ПЕТРОВА"},
    {"СОКОЛОВ", "СОКОЛОВА"},       {"МИХАЙЛОВ", "МИХАЙЛОВА"},     {"НОВИКОВ", "НОВИКОВА"},
    {"ФЕДОРОВ", "ФЕДОРОВА"},       {"МОРОЗОВ", "МОРОЗОВА"},       {"ВОЛКОВ", "ВОЛКОВА"},
    {"АЛЕКСЕЕВ", "АЛЕКСЕЕВА"},     {"ЛЕБЕДЕВ", "ЛЕБЕДЕВА"},       {"СЕМЕНОВ", "СЕМЕНОВА"},
    {"ЕГОРОВ", "ЕГОРОВА"},         {"ПАВЛОВ", "ПАВЛОВА"},         {"КОЗЛОВ", "КОЗЛОВА"},
    {"СТЕПАНОВ", "СТЕПАНОВА"},     {"НИКОЛАЕВ", "НИКОЛАЕВА"},     {"ОРЛОВ", "ОРЛОВА"},
    {"АНДРЕЕВ", "АНДРЕЕВА"},       {"МАКАРОВ", "МАКАРОВА"},       {"НИКИТИН", "НИКИТИНА"},
    {"ЗАХАРОВ", "ЗАХАРОВА"},       {"ЗАЙЦЕВ", "ЗАЙЦЕВА"},         {"СОЛОВЬЕВ", "СОЛОВЬЕВА"},
    {"БОРИСОВ", "БОРИСОВА"},       {"ЯКОВЛЕВ", "ЯКОВЛЕВА"},       {"ГРИГОРЬЕВ", "ГРИГОРЬЕВА"},
    {"РОМАНОВ", "РОМАНОВА"},       {"ВОРОБЬЕВ", "ВОРОБЬЕВА"},     {"СЕРГЕЕВ", "СЕРГЕЕВА"},
    {"КУЗЬМИН", "КУЗЬМИНА"},       {"ФРОЛОВ", "ФРОЛОВА"},         {"АЛЕКСАНДРОВ", "АЛЕКСАНДРОВА"},
    {"ДМИТРИЕВ", "ДМИТРИЕВА"},     {"КОРОЛЕВ", "КОРОЛЕВА"},       {"ГУСЕВ", "ГУСЕВА"},
    {"КИСЕЛЕВ", "КИСЕЛЕВА"},       {"ИЛЬИН", "ИЛЬИНА"},           {"МАКСИМОВ", "МАКСИМОВА"},
    {"ПОЛЯКОВ", "ПОЛЯКОВА"},       {"СОРОКИН", "СОРОКИНА"},       {"ВИНОГРАДОВ", "ВИНОГРАДОВА"},
    {"КОВАЛЕВ", "КОВАЛЕВА"},       {"БЕЛОВ", "БЕЛОВА"},           {"МЕДВЕДЕВ", "МЕДВЕДЕВА"},
    {"АНТОНОВ", "АНТОНОВА"},       {"ТАРАСОВ", "ТАРАСОВА"},       {"ЖУКОВ", "ЖУКОВА"},
    {"БАРАНОВ", "БАРАНОВА"},       {"ФИЛИППОВ", "ФИЛИППОВА"},     {"КОМАРОВ", "КОМАРОВА"},
    {"ДАВЫДОВ", "ДАВЫДОВА"},       {"БЕЛЯЕВ", "БЕЛЯЕВА"},         {"ГЕРАСИМОВ", "ГЕРАСИМОВА"},
    {"БОГДАНОВ", "БОГДАНОВА"},     {"ОСИПОВ", "ОСИПОВА"},         {"СИДОРОВ", "СИДОРОВА"},
    {"МАТВЕЕВ", "МАТВЕЕВА"},       {"ТИТОВ", "ТИТОВА"},           {"МАРКОВ", "МАРКОВА"},
    {"МИРОНОВ", "МИРОНОВА"},       {"КРЫЛОВ", "КРЫЛОВА"},         {"КУЛИКОВ", "КУЛИКОВА"},
    {"КАРПОВ", "КАРПОВА"},         {"ВЛАСОВ", "ВЛАСОВА"},         {"МЕЛЬНИКОВ", "МЕЛЬНИКОВА"},
    {"ДЕНИСОВ", "ДЕНИСОВА"},       {"ГАВРИЛОВ", "ГАВРИЛОВА"},     {"ТИХОНОВ", "ТИХОНОВА"},
    {"КАЗАКОВ", "КАЗАКОВА"},       {"АФАНАСЬЕВ", "АФАНАСЬЕВА"},   {"ДАНИЛОВ", "ДАНИЛОВА"},
    {"САВЕЛЬЕВ", "САВЕЛЬЕВА"},     {"ТИМОФЕЕВ", "ТИМОФЕЕВА"},     {"ФОМИН", "ФОМИНА"},
    {"ЧЕРНОВ", "ЧЕРНОВА"},         {"АБРАМОВ", "АБРАМОВА"},       {"МАРТЫНОВ", "МАРТЫНОВА"},
    {"ЕФИМОВ", "ЕФИМОВА"},         {"ФЕДОТОВ", "ФЕДОТОВА"},       {"ЩЕРБАКОВ", "ЩЕРБАКОВА"},
    {"НАЗАРОВ", "НАЗАРОВА"},       {"КАЛИНИН", "КАЛИНИНА"},       {"ИСАЕВ", "ИСАЕВА"},
    {"ЧЕРНЫШЕВ", "ЧЕРНЫШЕВА"},     {"БЫКОВ", "БЫКОВА"},           {"МАСЛОВ", "МАСЛОВА"},
    {"РОДИОНОВ", "РОДИОНОВА"},     {"КОНОВАЛОВ", "КОНОВАЛОВА"},   {"ЛАЗАРЕВ", "ЛАЗАРЕВА"},
    {"ВОРОНИН", "ВОРОНИНА"},       {"КЛИМОВ", "КЛИМОВА"},         {"ФИЛАТОВ", "ФИЛАТОВА"},
    {"ПОНОМАРЕВ", "ПОНОМАРЕВА"},   {"ГОЛУБЕВ", "ГОЛУБЕВА"},       {"КУДРЯВЦЕВ", "КУДРЯВЦЕВА"},
    {"ПРОХОРОВ", "ПРОХОРОВА"},     {"НАУМОВ", "НАУМОВА"},         {"ПОТАПОВ", "ПОТАПОВА"},
    {"ЖУРАВЛЕВ", "ЖУРАВЛЕВА"},     {"ОВЧИННИКОВ", "ОВЧИННИКОВА"}, {"ТРОФИМОВ", "ТРОФИМОВА"},
    {"ЛЕОНОВ", "ЛЕОНОВА"},         {"СОБОЛЕВ", "СОБОЛЕВА"},       {"ЕРМАКОВ", "ЕРМАКОВА"},
    {"КОЛЕСНИКОВ", "КОЛЕСНИКОВА"}, {"ГОНЧАРОВ", "ГОНЧАРОВА"},     {"ЕМЕЛЬЯНОВ", "ЕМЕЛЬЯНОВА"},
    {"НИКИФОРОВ", "НИКИФОРОВА"},   {"ГРАЧЕВ", "ГРАЧЕВА"},         {"КОТОВ", "КОТОВА"},
    {"ГРИШИН", "ГРИШИНА"},         {"ЕФРЕМОВ", "ЕФРЕМОВА"},       {"АРХИПОВ", "АРХИПОВА"},
    {"ГРОМОВ", "ГРОМОВА"},         {"КИРИЛЛОВ", "КИРИЛЛОВА"},     {"МАЛЫШЕВ", "МАЛЫШЕВА"},
    {"ПАНОВ", "ПАНОВА"},           {"МОИСЕЕВ", "МОИСЕЕВА"},       {"РУМЯНЦЕВ", "РУМЯНЦЕВА"},
    {"АКИМОВ", "АКИМОВА"},         {"КОНДРАТЬЕВ", "КОНДРАТЬЕВА"}, {"БИРЮКОВ", "БИРЮКОВА"},
    {"ГОРБУНОВ", "ГОРБУНОВА"},     {"АНИСИМОВ", "АНИСИМОВА"},     {"ЕРЕМИН", "ЕРЕМИНА"},
    {"ТИХОМИРОВ", "ТИХОМИРОВА"},   {"ГАЛКИН", "ГАЛКИНА"},         {"ЛУКЬЯНОВ", "ЛУКЬЯНОВА"},
    {"МИХЕЕВ", "МИХЕЕВА"},         {"СКВОРЦОВ", "СКВОРЦОВА"},     {"ЮДИН", "ЮДИНА"},
    {"БЕЛОУСОВ", "БЕЛОУСОВА"},     {"НЕСТЕРОВ", "НЕСТЕРОВА"},     {"СИМОНОВ", "СИМОНОВА"},
    {"ПРОКОФЬЕВ", "ПРОКОФЬЕВА"},   {"ХАРИТОНОВ", "ХАРИТОНОВА"},   {"КНЯЗЕВ", "КНЯЗЕВА"},
    {"ЦВЕТКОВ", "ЦВЕТКОВА"},       {"ЛЕВИН", "ЛЕВИНА"},           {"МИТРОФАНОВ", "МИТРОФАНОВА"},
    {"ВОРОНЦОВ", "ВОРОНЦОВА"},     {"ЗЫКОВ", "ЗЫКОВА"},           {"ВЫСОЦКИЙ", "ВЫСОЦКАЯ"},
    {"КОВАЛЬСКИЙ", "КОВАЛЬСКАЯ"},  {"ЖЕЛТОВСКИЙ", "ЖЕЛТОВСКАЯ"},  {"БЕЛЫЙ", "БЕЛАЯ"},
    {"ШЕВЧЕНКО", "ШЕВЧЕНКО"},      {"КОВАЛЕНКО", "КОВАЛЕНКО"},    {"БОНДАРЕНКО", "БОНДАРЕНКО"},
};

const std::vector<const char*> kMaleNames{
    "АЛЕКСАНДР", "СЕРГЕЙ",  "ВЛАДИМИР", "АЛЕКСЕЙ", "АНДРЕЙ", "ДМИТРИЙ", "НИКОЛАЙ",    "ЕВГЕНИЙ",
    "ИГОРЬ",     "ЮРИЙ",    "ВИКТОР",   "ОЛЕГ",    "МИХАИЛ", "ИВАН",    "ВАСИЛИЙ",    "ПАВЕЛ",
    "АНАТОЛИЙ",  "ВАЛЕРИЙ", "ВЯЧЕСЛАВ", "МАКСИМ",  "РОМАН",  "ДЕНИС",   "КОНСТАНТИН", "ГЕННАДИЙ",
    "ВИТАЛИЙ",   "АРТЕМ",   "ВАДИМ",    "АРТУР",   "ЛЕОНИД", "БОРИС",   "ГРИГОРИЙ",   "СТАНИСЛАВ",
    "ФЕДОР",     "ПЕТР",    "ЕГОР",     "КИРИЛЛ",  "ИЛЬЯ",   "АНТОН",   "РУСЛАН",     "ТИМУР"};
const std::vector<const char*> kFemaleNames{
    "ЕЛЕНА",  "ТАТЬЯНА",   "ОЛЬГА",    "НАТАЛЬЯ", "ИРИНА",   "СВЕТЛАНА",  "ЕКАТЕРИНА", "АННА",
    "МАРИНА", "ЛЮДМИЛА",   "ГАЛИНА",   "ЮЛИЯ",    "НАДЕЖДА", "ВАЛЕНТИНА", "ОКСАНА",    "ЛЮБОВЬ",
    "ЛАРИСА", "ВЕРА",      "НИНА",     "МАРИЯ",   "ТАМАРА",  "ЛИДИЯ",     "ВИКТОРИЯ",  "АЛЕКСАНДРА",
    "ДАРЬЯ",  "АНАСТАСИЯ", "КРИСТИНА", "ЖАННА",   "ЗОЯ",     "РАИСА"};
// Fathers' names as patronymics, male and female forms.
const std::vector<Name> kPatronymics{
    {"АЛЕКСАНДРОВИЧ", "АЛЕКСАНДРОВНА"}, {"СЕРГЕЕВИЧ", "СЕРГЕЕВНА"},
    {"ВЛАДИМИРОВИЧ", "ВЛАДИМИРОВНА"},   {"АЛЕКСЕЕВИЧ", "АЛЕКСЕЕВНА"},
    {"АНДРЕЕВИЧ", "АНДРЕЕВНА"},         {"ДМИТРИЕВИЧ", "ДМИТРИЕВНА"},
    {"НИКОЛАЕВИЧ", "НИКОЛАЕВНА"},       {"ЕВГЕНЬЕВИЧ", "ЕВГЕНЬЕВНА"},
    {"ИГОРЕВИЧ", "ИГОРЕВНА"},           {"ЮРЬЕВИЧ", "ЮРЬЕВНА"},
    {"ВИКТОРОВИЧ", "ВИКТОРОВНА"},       {"ОЛЕГОВИЧ", "ОЛЕГОВНА"},
    {"МИХАЙЛОВИЧ", "МИХАЙЛОВНА"},       {"ИВАНОВИЧ", "ИВАНОВНА"},
    {"ВАСИЛЬЕВИЧ", "ВАСИЛЬЕВНА"},       {"ПАВЛОВИЧ", "ПАВЛОВНА"},
    {"АНАТОЛЬЕВИЧ", "АНАТОЛЬЕВНА"},     {"ВАЛЕРЬЕВИЧ", "ВАЛЕРЬЕВНА"},
    {"ВЯЧЕСЛАВОВИЧ", "ВЯЧЕСЛАВОВНА"},   {"ГЕННАДЬЕВИЧ", "ГЕННАДЬЕВНА"},
    {"ПЕТРОВИЧ", "ПЕТРОВНА"},           {"ФЕДОРОВИЧ", "ФЕДОРОВНА"},
    {"БОРИСОВИЧ", "БОРИСОВНА"},         {"ГРИГОРЬЕВИЧ", "ГРИГОРЬЕВНА"},
    {"ЛЕОНИДОВИЧ", "ЛЕОНИДОВНА"},       {"КОНСТАНТИНОВИЧ", "КОНСТАНТИНОВНА"},
    {"РОМАНОВИЧ", "РОМАНОВНА"},         {"СТЕПАНОВИЧ", "СТЕПАНОВНА"},
    {"ЯКОВЛЕВИЧ", "ЯКОВЛЕВНА"},         {"МАКСИМОВИЧ", "МАКСИМОВНА"}};

struct Place {
    const char* locality;
    std::vector<const char*> streets;
};
// The same streets serve every locality.
const std::vector<const char*> kCommonStreets{
    "ЛЕНИНА",   "СОВЕТСКАЯ",   "МИРА",          "САДОВАЯ",      "МОЛОДЕЖНАЯ",
    "ШКОЛЬНАЯ", "ЛЕСНАЯ",      "НАБЕРЕЖНАЯ",    "ГАГАРИНА",     "ЗАВОДСКАЯ",
    "ПОЛЕВАЯ",  "ОКТЯБРЬСКАЯ", "КОМСОМОЛЬСКАЯ", "ПЕРВОМАЙСКАЯ", "ЦЕНТРАЛЬНАЯ",
    "ПУШКИНА",  "ЧЕХОВА",      "КИРОВА",        "СТРОИТЕЛЕЙ",   "ЖЕЛЕЗНОДОРОЖНАЯ"};
// Keyed by Organisation::region. InsertPatients looks regions up with at(), so every region used
// in kOrganisations must be a key here. A locality listed several times is drawn that much more
// often: for Центральный the first locality comes up 3 times in 5.
const std::map<std::string, std::vector<const char*>> kLocalities{
    {"Центральный", {"ВЕЛОГРАД", "ВЕЛОГРАД", "ВЕЛОГРАД", "НИКОЛЬСКОЕ", "ПОКРОВКА"}},
    {"Заречный", {"ЗАРЕЧНЫЙ", "ЗАРЕЧНЫЙ", "БЕРЕЗОВКА", "КЛЮЧИ", "ОЗЕРКИ"}},
    {"Приозерный", {"ПРИОЗЕРСК", "ПРИОЗЕРСК", "ЛЕБЯЖЬЕ", "КРАСНЫЙ ЯР"}},
    {"Лесной", {"ЛЕСНОЙ", "СОСНОВКА", "СОСНОВКА", "ЕЛОВКА", "ДУБРАВА"}},
    {"Степной", {"СТЕПНОЙ", "СТЕПНОЙ", "ПОЛТАВКА", "ЗНАМЕНКА"}},
    {"Северный", {"СЕВЕРСК", "СЕВЕРСК", "ПОЛЯРНОЕ", "КЕДРОВЫЙ"}},
};

std::string Iso(int year, int month, int day) {
    // The buffer is larger than any three ints can need, so snprintf never truncates.
    char buffer[48];
    std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02d", year, month, day);
    return buffer;
}

std::string IsoTime(int year, int month, int day, int hour, int minute, int second) {
    char buffer[80];
    std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02dT%02d:%02d:%02d", year, month, day, hour,
                  minute, second);
    return buffer;
}

struct Today {
    int year, month, day;
};

// Takes the date in UTC, so near midnight it can differ from the local date.
Today CurrentDate() {
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    gmtime_r(&now, &utc);
    return {utc.tm_year + 1900, utc.tm_mon + 1, utc.tm_mday};
}

// A date between two years, never past `today`.
std::string DateBetween(Random& random, int fromYear, int toYear, const Today& today) {
    // The year is uniform over fromYear to toYear inclusive, so toYear must not be below fromYear.
    int year =
        fromYear + static_cast<int>(random.Next(static_cast<uint32_t>(toYear - fromYear + 1)));
    int month = 1 + static_cast<int>(random.Next(12));
    // Days stop at 28 so that every month takes them without a calendar check.
    const int day = 1 + static_cast<int>(random.Next(28));
    // A draw past the current month moves to the month before it in this year, or to month 12 of
    // last year when today is in January. In month 7, for example, a draw of month 9 becomes month
    // 6.
    if (year > today.year || (year == today.year && month > today.month)) {
        year = today.year;
        month = today.month > 1 ? today.month - 1 : 1;
        if (today.month == 1) return Iso(year - 1, 12, day);
    }
    return Iso(year, month, day);
}

std::string Snils(Random& random, bool valid) {
    char digits[10];
    // Yields nine digits between 1002000 and 999001999, zero-padded by %09u, so the first group
    // can read 001.
    const uint32_t number = 1002000 + random.Next(998000000);
    std::snprintf(digits, sizeof digits, "%09u", number);
    int check = orm::SnilsCheckNumber(digits);
    // A wrong check number shifts the right one by 1 to 98 modulo 100, never by 0, so it always
    // differs. For example, 57 shifted by 43 becomes 0 and is written 00.
    if (!valid) check = (check + 1 + static_cast<int>(random.Next(98))) % 100;
    char text[32];
    std::snprintf(text, sizeof text, "%.3s-%.3s-%.3s %02d", digits, digits + 3, digits + 6, check);
    return text;
}

void InsertReferenceTables(sqlite3* db, std::map<std::string, int64_t>& diagnoses) {
    Statement mo(
        db, "INSERT INTO MO (ID, Name, FullName, Address, Region, Login) VALUES (?,?,?,?,?,?)");
    for (const Organisation& o : kOrganisations) {
        // The house number comes from the ID: for ID 37, 37 % 17 + 1 gives 4.
        const std::string address = std::string("обл. Велоградская, ") + o.region +
                                    " р-н, ул. Больничная, д. " + std::to_string(o.id % 17 + 1);
        mo.Bind(1, int64_t{o.id})
            .Bind(2, o.name)
            .Bind(3, o.fullName)
            .Bind(4, address)
            .Bind(5, o.region)
            .Bind(6, o.login);
        mo.Step();
        // Each row steps once and then resets, so one prepared statement serves every row with new
        // bindings.
        mo.Reset();
    }
    Statement uchet(db, "INSERT INTO Uchet (Name, Abbr) VALUES (?,?)");
    for (const auto& [name, abbr] : kUchet) {
        uchet.Bind(1, name).Bind(2, abbr);
        uchet.Step();
        uchet.Reset();
    }
    Statement reason(db, "INSERT INTO Reason (Name) VALUES (?)");
    for (const char* name : kReasons) {
        reason.Bind(1, name);
        reason.Step();
        reason.Reset();
    }
    Statement diagnose(db, "INSERT INTO Diagnose (Code, Desc) VALUES (?,?)");
    const auto add = [&](const std::string& code, const std::string& desc) {
        diagnose.Bind(1, code).Bind(2, desc);
        diagnose.Step();
        diagnose.Reset();
        // Records the new row's ID under its code, so patients can refer to diagnoses by code. A
        // repeated code would overwrite the earlier ID.
        diagnoses[code] = sqlite3_last_insert_rowid(db);
    };
    for (const auto& [code, desc] : kChapterV) {
        add(code, desc);
        const std::string block(code);
        // This is a string comparison, which for these three-character codes selects exactly F10
        // through F19.
        if (block >= "F10" && block <= "F19") {
            for (size_t state = 0; state < kSubstanceStates.size(); ++state)
                add(block + "." + std::to_string(state),
                    std::string(desc) + ": " + kSubstanceStates[state]);
        }
        for (const auto& [subcode, subdesc] : kSubcodes)
            if (std::string(subcode).starts_with(block)) add(subcode, subdesc);
    }
    for (const auto& [code, desc] : kZCodes) add(code, desc);
}

// 40 letters from the system's random source (getrandom).
std::string RandomPassword() {
    std::random_device source;
    std::uniform_int_distribution<int> letter('a', 'z');
    std::string password;
    // 40 letters drawn from 26 give about 188 bits.
    for (int i = 0; i < 40; ++i) password += static_cast<char>(letter(source));
    return password;
}

std::vector<DemoPassword> InsertAccounts(sqlite3* db, Random& random) {
    Statement user(db,
                   "INSERT INTO AuthUser (LogonName, DisplayName, PasswordHashHexa, GroupRights) "
                   "VALUES (?,?,?,(SELECT ID FROM AuthGroup WHERE Ident=?))");
    const auto add = [&](const std::string& logon, const std::string& display,
                         const std::string& password, const char* group) {
        user.Bind(1, logon)
            .Bind(2, display)
            .Bind(3, orm::PasswordHashHexa(password))
            .Bind(4, group);
        user.Step();
        user.Reset();
    };
    std::vector<DemoPassword> drawn;
    for (const Organisation& o : kOrganisations) {
        std::string password;
        const char* group = "User";
        // The loop keeps the last matching account, and the logons in kAccounts are distinct, so
        // at most one applies.
        for (const DemoAccount& account : kAccounts) {
            if (std::string(account.logon) != o.login) continue;
            password = account.password;
            group = account.group;
        }
        // An organisation with no listed account gets a fresh password, which is returned to the
        // caller.
        if (password.empty()) {
            password = RandomPassword();
            drawn.push_back({o.login, password});
            // The seeded draws these passwords once took, so that the patients stay the same.
            for (int i = 0; i < 40; ++i) random.Next(26);
        }
        add(o.login, o.name, password, group);
    }
    // The export account's logon matches no organisation, so the loop above never added it.
    for (const DemoAccount& account : kAccounts)
        if (std::string(account.group) == "Export")
            add(account.logon, "Служба выгрузки", account.password, account.group);
    return drawn;
}

void InsertPatients(sqlite3* db, Random& random, const std::map<std::string, int64_t>& diagnoses) {
    const Today today = CurrentDate();
    // One future date is shared by every fault below: 15 March, one to three years ahead.
    const std::string future = Iso(today.year + 1 + static_cast<int>(random.Next(3)), 3, 15);
    Statement insert(
        db,
        "INSERT INTO Patients (SS, Fam, Im, Ot, Sex, Dr, Region, Locality, Street, House, "
        "Flat, MO, Uchet, Reason, DS, Last_visit, Last_stac, Uchet_vzat, Uchet_snat, Input) "
        "VALUES (?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)");
    std::vector<int64_t> codes;
    // Repetition sets the weights: F10.2 appears 4 times in 36 entries, so about 11% of patients
    // carry it. at() throws if a listed code was never inserted.
    for (const char* code : kCommonCodes) codes.push_back(diagnoses.at(code));
    for (const Organisation& o : kOrganisations) {
        const std::vector<const char*>& localities = kLocalities.at(o.region);
        std::string previousFam, previousIm, previousOt, previousDr, previousSex;
        for (int n = 0; n < o.patients; ++n) {
            // About 70% of patients are male.
            const bool male = random.Chance(700);
            // One surname pair is drawn either way, so the number of draws does not depend on sex.
            std::string fam = male ? random.Pick(kSurnames).male : random.Pick(kSurnames).female;
            std::string im = male ? random.Pick(kMaleNames) : random.Pick(kFemaleNames);
            std::string ot =
                male ? random.Pick(kPatronymics).male : random.Pick(kPatronymics).female;
            std::string sex = male ? "М" : "Ж";
            // Born between 1935 and sixteen years before this year.
            std::string dr = DateBetween(random, 1935, today.year - 16, today);
            // Only the identity is copied from the previous patient. The address, dates and codes
            // are still drawn fresh, and the date of birth can still be faulted below.
            if (n > 0 && random.Chance(15)) {  // the same person entered twice
                fam = previousFam, im = previousIm, ot = previousOt, dr = previousDr,
                sex = previousSex;
            }
            // Implausible dates, as typed in by mistake: (per mille, value) in turn.
            const auto fault = [&](std::string& value,
                                   std::initializer_list<std::pair<uint32_t, std::string>> faults) {
                // The bands of the roll stack up. With {4, a}, {4, b}, {3, c} and {2, d}, rolls
                // 0–3 give a, 4–7 give b, 8–10 give c, 11–12 give d, and 13–999 keep the value.
                uint32_t roll = random.Next(1000);
                for (const auto& [perMille, replacement] : faults) {
                    if (roll < perMille) {
                        value = replacement;
                        return;
                    }
                    roll -= perMille;
                }
            };
            // The elements of a braced list are evaluated left to right, so both Next calls for
            // the faulty years run for every patient, in a fixed order and before the roll,
            // whether or not they are used.
            fault(dr, {{4, Iso(1890 + static_cast<int>(random.Next(10)), 5, 12)},
                       {4, Iso(1905 + static_cast<int>(random.Next(15)), 2, 3)},
                       {3, ""},
                       {2, future}});
            std::string vzat = DateBetween(random, 1995, today.year, today);
            fault(vzat, {{3, "1900-01-01"}, {3, ""}, {2, future}});
            std::string visit = DateBetween(random, 2015, today.year, today);
            fault(visit, {{4, ""}, {2, future}, {2, "1899-12-30"}});
            // A length of 10 means vzat holds a date rather than "", including the faulty 1900
            // date and the future date.
            if (random.Chance(3) && vzat.size() == 10)
                visit = Iso(1994, 6, 1);  // before registration

            // A quarter of patients get a stac date. The rest stay empty unless a fault below
            // applies.
            std::string stac =
                random.Chance(250) ? DateBetween(random, 2005, today.year, today) : "";
            // 0.3% get the future date, and 0.2% of the others get a date in 1800.
            if (random.Chance(3))
                stac = future;
            else if (random.Chance(2))
                stac = "1800-01-01";

            // Patients still on the register get categories 1 to 4, a reason of 0 and an empty
            // snat.
            int64_t uchet = 1 + random.Next(4), reason = 0;
            std::string snat;
            // About 12% are archived with a Reason ID from 1 to 8 and a snat date. 2% of those get
            // the future date, and 2% of the rest get a date in 1900.
            if (random.Chance(120)) {  // removed from the register
                uchet = kArchiveUchet;
                reason = 1 + random.Next(static_cast<uint32_t>(kReasons.size()));
                snat = DateBetween(random, 2010, today.year, today);
                if (random.Chance(20))
                    snat = future;
                else if (random.Chance(20))
                    snat = "1900-06-01";
            } else if (random.Chance(4)) {
                // Applies to 0.4% of the patients who were not archived.
                uchet = 0;  // no category chosen
            }

            std::string ss;
            // Rolls 0–39 (4%) leave the value empty, 40–69 (3%) give a wrong check number, and
            // 70–999 give a right one.
            const uint32_t ssKind = random.Next(1000);
            if (ssKind >= 40) ss = Snils(random, ssKind >= 70);
            // 0.6% get the street value БОМЖ, which also blanks the house and the flat.
            const std::string street = random.Chance(6) ? "БОМЖ" : random.Pick(kCommonStreets);
            const bool homeless = street == "БОМЖ";
            // 0.8% get today's date with an hour from 09 to 16. The rest get a past date from 2016
            // on, with an hour from 08 to 17. IsoTime on a fixed day gives "2000-01-01T14:05:09",
            // and substr(11) keeps "14:05:09".
            const std::string input =
                random.Chance(8)
                    ? IsoTime(today.year, today.month, today.day,
                              9 + static_cast<int>(random.Next(8)),
                              static_cast<int>(random.Next(60)), static_cast<int>(random.Next(60)))
                    : DateBetween(random, 2016, today.year, today) + "T" +
                          IsoTime(2000, 1, 1, 8 + static_cast<int>(random.Next(10)),
                                  static_cast<int>(random.Next(60)),
                                  static_cast<int>(random.Next(60)))
                              .substr(11);
            // Since C++17 chained calls evaluate their arguments in order, so the draws for
            // locality, house, flat and diagnosis happen in that order for every patient. A
            // patient on the БОМЖ street skips the flat's Chance draw because || stops early.
            insert.Bind(1, ss)
                .Bind(2, fam)
                .Bind(3, im)
                .Bind(4, ot)
                .Bind(5, sex)
                .Bind(6, dr)
                .Bind(7, std::string(o.region) + " р-н")
                .Bind(8, random.Pick(localities))
                .Bind(9, street)
                .Bind(10, homeless ? "" : std::to_string(1 + random.Next(120)))
                .Bind(11,
                      homeless || random.Chance(300) ? "" : std::to_string(1 + random.Next(200)))
                .Bind(12, int64_t{o.id})
                .Bind(13, uchet)
                .Bind(14, reason)
                .Bind(15, random.Pick(codes))
                .Bind(16, visit)
                .Bind(17, stac)
                .Bind(18, vzat)
                .Bind(19, snat)
                .Bind(20, input);
            insert.Step();
            insert.Reset();
            // The values are kept after the fault pass, so a repeated person can copy an
            // implausible date of birth.
            previousFam = fam, previousIm = im, previousOt = ot, previousDr = dr, previousSex = sex;
        }
    }
}

}  // namespace

std::vector<DemoPassword> FillDemo(sqlite3* db) {
    // The fixed seed repeats every drawn row from run to run, except for what depends on today's
    // date and the system-drawn passwords.
    Random random(20261214);
    // Every insert belongs to this one transaction and is committed together.
    Transaction transaction(db, Transaction::Kind::Write);
    std::map<std::string, int64_t> diagnoses;
    // Reference rows come first: patients point at MO rows and need the Diagnose IDs collected
    // here.
    InsertReferenceTables(db, diagnoses);
    // Accounts go before patients because InsertAccounts advances random, and the patients take
    // the draws that follow.
    std::vector<DemoPassword> passwords = InsertAccounts(db, random);
    InsertPatients(db, random, diagnoses);
    Exec(db,
         "INSERT INTO Options (Name, Value) VALUES ('RegisterName', 'Демонстрационный "
         "регистр')");
    transaction.Commit();
    return passwords;
}

}  // namespace server
