/*
 * Implements velorum-server's command line. A table of Command entries pairs each command name
 * with its help text, the options it takes as values or as flags, those it requires, and a
 * handler. RunCommandLine finds the entry named by argv[1], parses the remaining arguments against
 * it into an Options, merges in the settings file named by --config (command-line values win),
 * checks the required options, then calls the handler and turns any exception into a message and
 * status 1. The user, organisation and diagnosis handlers open an existing database and run one
 * SQL statement each; serve, upgrade, backup, verify, status, audit and restore hand the work to
 * other modules.
 */
#include "server/admin/commands.h"

#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "orm/protocol.h"
#include "server/admin/audit_command.h"
#include "server/admin/config_file.h"
#include "server/admin/patient_restore.h"
#include "server/admin/register_server.h"
#include "server/admin/serve_options.h"
#include "server/admin/stop_signal.h"
#include "server/http/tls.h"
#include "server/store/backup.h"
#include "server/store/database.h"
#include "server/store/health.h"
#include "server/store/transaction.h"
#include "server/store/upgrade.h"

namespace server {
namespace {

// values is keyed by the option as typed, dashes included, and also holds the operand under its
// own name (for example "FILE"). Value cannot tell an absent option from an empty one: both give
// the fallback or "".
struct Options {
    std::map<std::string, std::string> values;
    std::set<std::string> flags;
    DemoFiller fillDemo = nullptr;
    std::string Value(const std::string& name, const std::string& fallback = "") const {
        auto it = values.find(name);
        return it == values.end() ? fallback : it->second;
    }
};

// The groups a user may be put in, as add-user and set-group list them.
constexpr std::string_view kGroupOption =
    "  --group NAME       group: Admin, Supervisor, User, Region, Guest or Export\n";

// valueOptions take the next argument and flagOptions stand alone. required is checked after the
// settings file is merged in, and an empty value counts as missing.
struct Command {
    const char* name;
    const char* summary;
    std::string usage;  // options, one per line
    std::set<std::string> valueOptions, flagOptions, required;
    std::function<int(const Options&)> run;
    const char* operand = nullptr;  // name of the one plain argument, kept as an option value
};

// Returns 1 so that handlers can end with `return Fail(...)` as their exit status.
int Fail(const std::string& message) {
    std::cerr << "velorum-server: " << message << "\n";
    return 1;
}

// The password travels on standard input only: a line without its line break. On a
// terminal the echo is switched off while it is typed.
bool ReadPassword(std::string& password) {
    // Only a terminal gets a prompt and loses its echo; piped input is read as it comes.
    const bool terminal = isatty(STDIN_FILENO);
    termios saved{};
    if (terminal) {
        std::cerr << "Password: " << std::flush;
        tcgetattr(STDIN_FILENO, &saved);
        termios silent = saved;
        // Only ECHO is cleared; the saved modes are put back after the read, whether or not the
        // read succeeded.
        silent.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        tcsetattr(STDIN_FILENO, TCSANOW, &silent);
    }
    const bool read = static_cast<bool>(std::getline(std::cin, password));
    if (terminal) {
        tcsetattr(STDIN_FILENO, TCSANOW, &saved);
        std::cerr << "\n";
    }
    // Drops the carriage return of a line ending in CRLF. End of input and an empty line both
    // count as no password.
    if (!password.empty() && password.back() == '\r') password.pop_back();
    return read && !password.empty();
}

DbHandle OpenExisting(const Options& options) {
    const std::string path = options.Value("--db");
    // A missing path is reported as SQLITE_CANTOPEN with the path in the message, before any open
    // is tried.
    if (!std::filesystem::exists(path)) throw SqlError(SQLITE_CANTOPEN, "no database file " + path);
    return OpenDatabase(path, false);
}

int Init(const Options& options) {
    const std::string path = options.Value("--db");
    // An empty file at the path is accepted as the target; only a non-empty one is refused.
    if (std::filesystem::exists(path) && std::filesystem::file_size(path) > 0)
        return Fail("the database " + path + " already exists");
    CreateRegister(path);
    if (!options.flags.count("--demo")) {
        std::cout << "created " << path << "\n";
        return 0;
    }
    // fillDemo comes from RunCommandLine's caller and is called only with --demo; the database
    // handle is a temporary that lives until the end of this statement.
    const std::vector<DemoPassword> passwords = options.fillDemo(OpenDatabase(path, false).get());
    std::cout << "created " << path << " with the demo register\n"
              << "the other organisations' accounts, with passwords drawn for this register "
                 "(printed only now; set-password changes them):\n";
    for (const DemoPassword& account : passwords)
        std::cout << account.login << "\t" << account.password << "\n";
    return 0;
}

int Serve(const Options& options) {
    ServeSettings settings;
    std::string error;
    // The values checked here include those merged in from the settings file.
    if (!ReadServeSettings(options.values, settings, error)) return Fail(error);
    const std::string path = settings.api.dbPath;
    if (!std::filesystem::exists(path)) return Fail("no database file " + path);
    if (settings.tls) {
        settings.http.tls = TlsCredentials::Load(*settings.tls, error);
        if (!settings.http.tls) return Fail(error);
        if (!settings.http.tls->ValidityWarning().empty())
            std::cerr << "velorum-server: warning: " << settings.http.tls->ValidityWarning()
                      << "\n";
    }

    StopSignal stop;  // before any thread starts: they all inherit its mask
    // With SIGPIPE ignored, writing to a closed connection returns an error instead of ending the
    // process.
    signal(SIGPIPE, SIG_IGN);
    // A file size limit then fails the write (a read refused with 507) instead of the server.
    signal(SIGXFSZ, SIG_IGN);

    RegisterServer server(std::move(settings), std::cout, std::cerr);
    // Stopped means a stop signal arrived while Start was upgrading; that still exits with status
    // 0.
    switch (server.Start(stop.Requested(), error)) {
        case RegisterServer::Started::Failed:
            return Fail(error);
        case RegisterServer::Started::Stopped:
            std::cout << "velorum-server stopped during the upgrade: " << error << std::endl;
            return 0;
        case RegisterServer::Started::Serving:
            break;
    }
    // Blocks until SIGINT or SIGTERM, and only then shuts the server down.
    stop.Wait();
    server.Stop();
    std::cout << "velorum-server stopped" << std::endl;
    return 0;
}

// Gives 0 when no group has that Ident, and callers treat 0 as "no such group".
int64_t GroupId(sqlite3* db, const std::string& ident) {
    Statement find(db, "SELECT ID FROM AuthGroup WHERE Ident=?");
    find.Bind(1, ident);
    return find.Step() ? find.Int(0) : 0;
}

int AddUser(const Options& options) {
    DbHandle db = OpenExisting(options);
    const std::string login = options.Value("--login");
    // The group is checked before the password is read, so a wrong group name fails without a
    // prompt.
    const int64_t group = GroupId(db.get(), options.Value("--group"));
    if (group == 0) return Fail("no group named " + options.Value("--group"));
    std::string password;
    if (!ReadPassword(password)) return Fail("no password on standard input");
    Statement insert(db.get(),
                     "INSERT INTO AuthUser (LogonName, DisplayName, PasswordHashHexa, GroupRights) "
                     "VALUES (?,?,?,?)");
    insert.Bind(1, login)
        .Bind(2, options.Value("--display", login))
        .Bind(3, orm::PasswordHashHexa(password))
        .Bind(4, group);
    insert.Step();
    // sqlite3_last_insert_rowid gives the rowid of the row just inserted on this connection.
    std::cout << "user " << login << " added with id " << sqlite3_last_insert_rowid(db.get())
              << "\n";
    return 0;
}

int SetPassword(const Options& options) {
    DbHandle db = OpenExisting(options);
    std::string password;
    // The password is read before the log-on name is looked up, so an unknown user still gets the
    // prompt.
    if (!ReadPassword(password)) return Fail("no password on standard input");
    Statement update(db.get(), "UPDATE AuthUser SET PasswordHashHexa=? WHERE LogonName=?");
    update.Bind(1, orm::PasswordHashHexa(password)).Bind(2, options.Value("--login"));
    update.Step();
    // sqlite3_changes counts the rows the UPDATE changed; 0 means no user has that log-on name.
    if (sqlite3_changes(db.get()) == 0) return Fail("no user named " + options.Value("--login"));
    std::cout << "password of " << options.Value("--login") << " changed\n";
    return 0;
}

int SetGroup(const Options& options) {
    DbHandle db = OpenExisting(options);
    const std::string login = options.Value("--login"), groupName = options.Value("--group");
    const int64_t group = GroupId(db.get(), groupName);
    if (group == 0) return Fail("no group named " + groupName);
    Statement update(db.get(), "UPDATE AuthUser SET GroupRights=? WHERE LogonName=?");
    update.Bind(1, group).Bind(2, login);
    update.Step();
    if (sqlite3_changes(db.get()) == 0) return Fail("no user named " + login);
    std::cout << "user " << login << " is now in group " << groupName << "\n";
    return 0;
}

int AddMO(const Options& options) {
    DbHandle db = OpenExisting(options);
    Statement insert(db.get(),
                     "INSERT INTO MO (Name, FullName, Address, Region, Login) VALUES (?,?,?,?,?)");
    const std::string name = options.Value("--name");
    insert.Bind(1, name)
        .Bind(2, options.Value("--full-name", name))
        .Bind(3, options.Value("--address"))
        .Bind(4, options.Value("--region"))
        .Bind(5, options.Value("--login"));
    insert.Step();
    std::cout << "organisation added with id " << sqlite3_last_insert_rowid(db.get()) << "\n";
    return 0;
}

int AddDiagnosis(const Options& options) {
    DbHandle db = OpenExisting(options);
    Statement insert(db.get(), "INSERT INTO Diagnose (Code, Desc) VALUES (?,?)");
    insert.Bind(1, options.Value("--code")).Bind(2, options.Value("--desc"));
    insert.Step();
    std::cout << "diagnosis added with id " << sqlite3_last_insert_rowid(db.get()) << "\n";
    return 0;
}

int ListUsers(const Options& options) {
    DbHandle db = OpenExisting(options);
    Statement users(
        db.get(),
        "SELECT u.ID, u.LogonName, u.DisplayName, coalesce(g.Ident, '?'), "
        "coalesce((SELECT group_concat(m.ID) FROM MO m WHERE m.Login = u.LogonName), '') "
        "FROM AuthUser u LEFT JOIN AuthGroup g ON g.ID = u.GroupRights ORDER BY u.ID");
    std::cout << "ID\tLogonName\tDisplayName\tGroup\tMO\n";
    while (users.Step())
        std::cout << users.Int(0) << "\t" << users.Text(1) << "\t" << users.Text(2) << "\t"
                  << users.Text(3) << "\t" << users.Text(4) << "\n";
    return 0;
}

// Who restores, as the audit trail names it: the operator at the server, not an account.
constexpr const char* kRestoreActor = "velorum-server restore";

int Restore(const Options& options) {
    // The patient number is checked before the database is opened, so a malformed number fails
    // first.
    const int64_t id = PatientOption(options.Value("--patient"));
    DbHandle db = OpenExisting(options);
    // Without an Audit table there are no deletion records to restore from.
    if (!Statement(db.get(), "SELECT 1 FROM sqlite_master WHERE name = 'Audit'").Step())
        return Fail("the register has no audit trail to restore from");
    Transaction transaction(db.get(), Transaction::Kind::Write);
    const RestoreOutcome outcome = RestorePatient(db.get(), id, {kRestoreActor, 0, ""});
    // The transaction is committed whatever the outcome; a refusal is then reported through
    // RestoreOutcomeText.
    transaction.Commit();
    if (outcome != RestoreOutcome::Restored)
        return Fail("patient " + std::to_string(id) + ": " + RestoreOutcomeText(outcome));
    std::cout << "patient " << id << " restored\n";
    return 0;
}

const std::vector<Command>& Commands() {
    // Built once, on the first call. Each entry lists, in order: name, summary, usage, value
    // options, flag options, required options, handler and an optional operand.
    static const std::vector<Command> commands{
        {"init",
         "create a register database (schema, default groups)",
         "  --db FILE     database file to create (must not exist)\n"
         "  --demo        fill it with the demo register and demo accounts\n",
         {"--db"},
         {"--demo"},
         {"--db"},
         Init},
        {"serve",
         "serve the register over HTTP or HTTPS until SIGINT/SIGTERM",
         ServeOptionsUsage(),
         ServeOptionNames(),
         {},
         {"--db"},
         Serve},
        {"upgrade",
         "bring a register up to this server's schema: indexes, groups, version",
         "  --db FILE     register database, made by a framework server or an older\n"
         "                velorum-server\n"
         "Says what it will add, then adds it, each step in one transaction; it never changes\n"
         "or removes a row, a column or a table, so a framework server can still serve the file.\n"
         "Indexes are built once and take the write lock meanwhile: on a large register clients\n"
         "wait, so upgrade while nobody works, or let serve do it when it starts.\n"
         "  --drop-foreign  drop the triggers, views and virtual tables that are not this\n"
         "                server's, and its indexes of Patients and Audit that are not; without\n"
         "                it upgrade and serve refuse such a register, naming them\n"
         "This server's own triggers and indexes that are missing or differ are made anew.\n",
         {"--db"},
         {"--drop-foreign"},
         {"--db"},
         [](const Options& options) {
             // --drop-foreign is a flag, so only its presence is checked.
             return RunUpgrade(options.Value("--db"), options.flags.count("--drop-foreign") > 0);
         }},
        {"backup",
         "write a consistent copy of the register, also while it is served",
         "  --db FILE     register database\n"
         "  --to FILE     the copy; written beside it under a temporary name, then renamed\n"
         "The copy holds the register as it stood when the backup began; writes go on meanwhile.\n"
         "The time and place of the backup are kept in the register's Options row LastBackup.\n",
         {"--db", "--to"},
         {},
         {"--db", "--to"},
         [](const Options& options) {
             // Both paths are required, so neither is empty here.
             return RunBackup(options.Value("--db"), options.Value("--to"));
         }},
        {"verify",
         "check a register or backup file and print its row counts",
         "  FILE          register or backup file, opened read-only\n"
         "Compares its tables, indexes, triggers and views with this server's schema and lists\n"
         "what is refused, what upgrade and serve make anew and what is tolerated.\n"
         "Exits with status 1 when the integrity check finds a fault or the schema is not sound.\n",
         {},
         {},
         {"FILE"},
         [](const Options& options) { return RunVerify(options.Value("FILE")); },
         "FILE"},
        {"status",
         "schema version, row counts, last backup and write-ahead log of a register",
         "  --db FILE     register database, opened read-only (also while it is served)\n",
         {"--db"},
         {},
         {"--db"},
         [](const Options& options) { return RunStatus(options.Value("--db")); }},
        {"audit",
         "print the audit trail: who added, changed, deleted or opened which patient",
         "  --db FILE          register database, opened read-only (also while it is served)\n"
         "  --patient ID       only the events of this patient\n"
         "  --user NAME        only the events of this log-on name (exactly as stored)\n"
         "  --since DATE       only events from DATE on: YYYY-MM-DD or YYYY-MM-DDThh:mm:ss, UTC\n"
         "Newest first, one event a line, tab-separated: time (UTC), log-on name, organisation,\n"
         "client address, action (add, update, delete, read), table, record number, and for\n"
         "writes each changed column with its old and new value as JSON {\"Column\":[old,new]}.\n"
         "Reads reach the trail within a second of the read, from the journal of reads.\n",
         {"--db", "--patient", "--user", "--since"},
         {},
         {"--db"},
         [](const Options& options) {
             // AuditFilter takes patient, user and since in that order; an absent option gives an
             // empty string, which means no filter.
             return RunAudit(
                 options.Value("--db"),
                 {options.Value("--patient"), options.Value("--user"), options.Value("--since")});
         }},
        {"restore",
         "put a deleted patient back in the register, from the audit trail",
         "  --db FILE          register database (also while it is served)\n"
         "  --patient ID       the deleted patient's record number, which it keeps\n"
         "The values are those the deletion recorded; the restored record is recorded in the\n"
         "trail as an add by \"velorum-server restore\". Refused when the register holds a\n"
         "patient of that number or the trail's last change of it is no deletion.\n",
         {"--db", "--patient"},
         {},
         {"--db", "--patient"},
         Restore},
        {"add-mo",
         "add a medical organisation",
         "  --db FILE          register database\n"
         "  --name TEXT        short name\n"
         "  --login NAME       log-on name of the organisation's user\n"
         "  --full-name TEXT   full name (default: the short name)\n"
         "  --address TEXT     address\n"
         "  --region TEXT      district\n",
         {"--db", "--name", "--login", "--full-name", "--address", "--region"},
         {},
         {"--db", "--name", "--login"},
         AddMO},
        {"add-user",
         "add a user; the password is read from standard input",
         "  --db FILE          register database\n"
         "  --login NAME       log-on name (for an organisation: its MO Login)\n" +
             std::string(kGroupOption) +
             "  --display TEXT     display name (default: the log-on name)\n"
             "An organisation's user reads only its own patients, unless it is in the Region\n"
             "group (a regional account), which reads the whole register, as Admin does.\n",
         {"--db", "--login", "--group", "--display"},
         {},
         {"--db", "--login", "--group"},
         AddUser},
        {"set-password",
         "set a user's password, read from standard input",
         "  --db FILE          register database\n"
         "  --login NAME       log-on name\n",
         {"--db", "--login"},
         {},
         {"--db", "--login"},
         SetPassword},
        {"set-group",
         "move a user into another group",
         "  --db FILE          register database\n"
         "  --login NAME       log-on name\n" +
             std::string(kGroupOption) +
             "Sessions already open keep the rights of the old group until they end.\n",
         {"--db", "--login", "--group"},
         {},
         {"--db", "--login", "--group"},
         SetGroup},
        {"add-diagnosis",
         "add an ICD-10 diagnosis",
         "  --db FILE          register database\n"
         "  --code CODE        ICD-10 code, e.g. F10.2\n"
         "  --desc TEXT        description\n",
         {"--db", "--code", "--desc"},
         {},
         {"--db", "--code", "--desc"},
         AddDiagnosis},
        {"list-users",
         "list users with their groups and organisations",
         "  --db FILE          register database\n",
         {"--db"},
         {},
         {"--db"},
         ListUsers},
    };
    return commands;
}

void PrintUsage() {
    std::cout << "Usage: velorum-server COMMAND [OPTIONS]   (COMMAND --help for its options)\n\n";
    for (const Command& command : Commands())
        std::printf("  %-15s %s\n", command.name, command.summary);
}

}  // namespace

int RunCommandLine(int argc, char** argv, DemoFiller fillDemo) {
    if (argc < 2 || std::string(argv[1]) == "--help" || std::string(argv[1]) == "-h") {
        PrintUsage();
        // No command at all gives status 2, while an explicit --help gives 0.
        return argc < 2 ? 2 : 0;
    }
    const std::string name = argv[1];
    const Command* command = nullptr;
    // Command names are unique, so at most one entry matches.
    for (const Command& candidate : Commands())
        if (name == candidate.name) command = &candidate;
    if (!command) {
        PrintUsage();
        return Fail("unknown command " + name);
    }
    Options options;
    options.fillDemo = fillDemo;
    for (int i = 2; i < argc; ++i) {
        const std::string arg = argv[i];
        // --help anywhere after the command prints its help and exits with 0, whatever came before
        // it.
        if (arg == "--help" || arg == "-h") {
            std::cout << "Usage: velorum-server " << command->name << " "
                      << (command->operand ? command->operand : "[OPTIONS]") << "\n"
                      << command->summary << "\n\n"
                      << command->usage;
            return 0;
        }
        // A value option given as the last argument has no value; it is not a flag and starts with
        // "-", so it ends as an unexpected argument. A repeated value option overwrites the
        // earlier one, and only the first plain argument becomes the operand.
        if (command->valueOptions.count(arg) && i + 1 < argc)
            options.values[arg] = argv[++i];
        else if (command->flagOptions.count(arg))
            options.flags.insert(arg);
        else if (command->operand && !arg.starts_with("-") &&
                 !options.values.count(command->operand))
            options.values[command->operand] = arg;
        else
            return Fail("unexpected argument " + arg + " (see " + name + " --help)");
    }
    // Only commands that list --config among their value options can get it here; the file's keys
    // already carry the "--" prefix.
    if (!options.Value("--config").empty()) {
        try {
            for (const auto& [option, value] : ReadConfigFile(options.Value("--config"))) {
                if (!command->valueOptions.count(option) || option == "--config")
                    return Fail(options.Value("--config") + ": no setting " + option.substr(2) +
                                " (see " + name + " --help)");
                // emplace never replaces a value given on the command line, and an empty setting
                // leaves the option absent.
                if (!value.empty())  // the command line takes precedence
                    options.values.emplace(option, value);
            }
        } catch (const std::exception& error) {
            return Fail(error.what());
        }
    }
    // Checked after the merge, so the settings file can supply required options.
    for (const std::string& required : command->required)
        if (options.Value(required).empty()) return Fail(name + " needs " + required);
    try {
        // Exceptions from handlers, such as SQL errors or a missing database, become a message and
        // status 1.
        return command->run(options);
    } catch (const std::exception& error) {
        return Fail(error.what());
    }
}

}  // namespace server
