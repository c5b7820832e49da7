/*
 * Keeps a shop's articles, clients, reductions, password and sales ledger in PostgreSQL, through a
 * libpq opened at run time. Statements go through executer for plain SQL text or requete for bound
 * values, and methods report failures by an errno-style code or a small status, with the text left
 * in erreur_. Writes that touch several tables run in one transaction, which annuler rolls back at
 * the first failure. Claims on the manager's post and on clients are advisory locks of the
 * session, so they end with the connection. Import and export pass through a BoutiqueLue held in
 * memory, between the base and a data folder.
 */
#include "base_pg.hpp"

#include <dlfcn.h>
#include <fcntl.h>
#include <libpq-fe.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <memory>

#include "boutique.hpp"
#include "lecture.hpp"
#include "responsable.hpp"
#include "table.hpp"
#include "ventes.hpp"
#include "ventes_sql.hpp"

namespace {

// 2: the checkout is a function of the base (ventes_sql.hpp); 1 had the tills write the rows.
constexpr int VERSION_SCHEMA = 2;

// Advisory lock keys are (space << 32) | number: one space per kind of claim, so that no
// claim can be taken for another. (0x6d670003 was the ledger's appends, which now lock the
// key's row: no kiosk's role can take that one.)
constexpr long long ESPACE_RESPONSABLE = 0x6d670001;
constexpr long long ESPACE_CLIENT = 0x6d670002;

// The tables keep the program's parallel arrays: position is the array index, so ORDER BY position
// gives the rows back in the same order. A client number may repeat, since its index is not
// unique. In the tables with seul, a primary key that can hold nothing but true limits the table
// to one row.
constexpr const char* SCHEMA = R"(
CREATE TABLE magasin_version (version integer NOT NULL);
CREATE TABLE articles (
    position integer PRIMARY KEY CHECK (position >= 0),
    reference integer NOT NULL, poids real NOT NULL, volume real NOT NULL, prix real NOT NULL);
CREATE TABLE clients (
    position integer PRIMARY KEY CHECK (position >= 0),
    numero integer NOT NULL, cagnotte real NOT NULL, suspendu integer NOT NULL);
CREATE INDEX clients_numero ON clients (numero, position);
CREATE TABLE reductions (
    position integer PRIMARY KEY CHECK (position >= 0),
    reference integer NOT NULL, reduction integer NOT NULL);
CREATE TABLE mot_de_passe (
    seul boolean PRIMARY KEY DEFAULT true CHECK (seul),
    chiffre bytea NOT NULL, decalage integer NOT NULL);
CREATE TABLE ventes (numero bigint PRIMARY KEY CHECK (numero >= 0), ligne text NOT NULL);
CREATE TABLE cle_ventes (seul boolean PRIMARY KEY DEFAULT true CHECK (seul), cle bytea NOT NULL);
)";

// The few libpq calls used, found at the first connection.
struct Libpq {
    // decltype does not evaluate its operand, so the header lends the exact signatures while the
    // program keeps no link-time need of libpq.
    decltype(&PQconnectdbParams) connectdbParams;
    decltype(&PQstatus) status;
    decltype(&PQerrorMessage) errorMessage;
    decltype(&PQfinish) finish;
    decltype(&PQexec) exec;
    decltype(&PQexecParams) execParams;
    decltype(&PQresultStatus) resultStatus;
    decltype(&PQresultErrorMessage) resultErrorMessage;
    decltype(&PQclear) clear;
    decltype(&PQntuples) ntuples;
    decltype(&PQgetvalue) getvalue;
    decltype(&PQgetisnull) getisnull;
    decltype(&PQsetNoticeProcessor) setNoticeProcessor;
    decltype(&PQresultErrorField) resultErrorField;
    decltype(&PQbackendPID) backendPID;
    decltype(&PQsendQuery) sendQuery;
    decltype(&PQgetResult) getResult;
};

template <typename Fonction>
bool trouver(void* bibliotheque, const char* nom, Fonction& fonction) {
    // Fonction is deduced from the field passed in, so the cast follows the field's type. Nothing
    // checks that the name belongs to that field: the two must be kept in step by hand in
    // chargerLibpq.
    fonction = reinterpret_cast<Fonction>(dlsym(bibliotheque, nom));
    return fonction != nullptr;
}

// libpq, loaded once; nullptr with erreur set when it cannot be.
const Libpq* chargerLibpq(std::string& erreur) {
    static Libpq pq;
    static bool chargee = false;
    // The flag is set once the whole table is filled, so a failed load is tried again at the next
    // call, while a successful one returns the same table for the rest of the run.
    if (chargee) return &pq;
    void* b = dlopen("libpq.so.5", RTLD_NOW | RTLD_LOCAL);
    if (b == nullptr) {
        erreur = dlerror();
        return nullptr;
    }
    // The chain stops at the first symbol not found, so the dlerror() below speaks of that symbol.
    // A field added to Libpq needs its line here, or it stays null and crashes when called.
    chargee = trouver(b, "PQconnectdbParams", pq.connectdbParams) &&
              trouver(b, "PQstatus", pq.status) && trouver(b, "PQerrorMessage", pq.errorMessage) &&
              trouver(b, "PQfinish", pq.finish) && trouver(b, "PQexec", pq.exec) &&
              trouver(b, "PQexecParams", pq.execParams) &&
              trouver(b, "PQresultStatus", pq.resultStatus) &&
              trouver(b, "PQresultErrorMessage", pq.resultErrorMessage) &&
              trouver(b, "PQclear", pq.clear) && trouver(b, "PQntuples", pq.ntuples) &&
              trouver(b, "PQgetvalue", pq.getvalue) && trouver(b, "PQgetisnull", pq.getisnull) &&
              trouver(b, "PQsetNoticeProcessor", pq.setNoticeProcessor) &&
              trouver(b, "PQresultErrorField", pq.resultErrorField) &&
              trouver(b, "PQbackendPID", pq.backendPID) &&
              trouver(b, "PQsendQuery", pq.sendQuery) && trouver(b, "PQgetResult", pq.getResult);
    if (!chargee) {
        erreur = dlerror();
        return nullptr;
    }
    return &pq;
}

// libpq's messages end with a line end and may span lines: the caller prints one line.
std::string uneLigne(const char* message) {
    std::string ligne;
    // A run of line ends or tabs is only remembered, and becomes one space when more text follows.
    // "a\n\nb\n" gives "a b": the two breaks make one space and the last one is dropped, as a
    // leading one would be.
    bool blanc = false;
    for (const char* c = message; *c != '\0'; ++c) {
        const bool fin = *c == '\n' || *c == '\r' || *c == '\t';
        if (fin) {
            blanc = !ligne.empty();
            continue;
        }
        if (blanc) ligne += ' ';
        blanc = false;
        ligne += *c;
    }
    return ligne;
}

// It must exist even though it does nothing, because libpq's default processor prints notices to
// stderr.
void taireAvis(void*, const char*) {
    // The server's notices would go to stderr: nothing here prints.
}

std::string entier(long long n) {
    return std::to_string(n);
}

// Nine significant digits give a float back exactly.
std::string reel(float x) {
    // The longest result, such as -1.17549435e-38, takes 15 characters and the final zero, well
    // within 32.
    char texte[32];
    std::snprintf(texte, sizeof texte, "%.9g", static_cast<double>(x));
    return texte;
}

// The figure that a file's next load gives back after a save wrote x.
float commeEnregistre(float x) {
    // The largest float has 39 digits before the point; with a sign, the point and two decimals
    // that makes 43 characters. As an example, 1.999 is written "2.00" and comes back as 2.
    char texte[64];
    std::snprintf(texte, sizeof texte, "%.2f", static_cast<double>(x));
    return std::strtof(texte, nullptr);
}

// Reading stops at the first character that is not part of the number, which lets
// lireVentesFichier take the leading number of a whole ledger line. Text without a number gives 0.
long long versEntier(const char* texte) {
    return std::strtoll(texte, nullptr, 10);
}

// Bytes are sent as text because requete passes C strings, which would end at a zero byte. The
// loop takes unsigned char so that c >> 4 stays within 0 to 15: 0x2f gives "2f", and a byte above
// 0x7f never indexes below the table.
std::string versHex(const std::string& octets) {
    static const char chiffres[] = "0123456789abcdef";
    std::string hex = "\\x";
    for (const unsigned char c : octets) {
        hex += chiffres[c >> 4];
        hex += chiffres[c & 15];
    }
    return hex;
}

// Expects a hexadecimal digit; whatever is neither a decimal digit nor a to f is computed as if it
// were A to F.
int valeurHex(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return c - 'A' + 10;
}

// bytea in its hex output form.
std::string depuisHex(const char* hex) {
    std::string octets;
    if (std::strncmp(hex, "\\x", 2) != 0) return octets;
    // Two digits are taken at a time, and testing both stops the loop before it reads past the
    // end: a lone last digit is dropped. Text without the \x prefix has already given an empty
    // string.
    for (const char* c = hex + 2; c[0] != '\0' && c[1] != '\0'; c += 2)
        octets += static_cast<char>(valeurHex(c[0]) * 16 + valeurHex(c[1]));
    return octets;
}

// Writes a PostgreSQL array literal: 3, 5 and 8 give {3,5,8}, and n = 0 gives {}, which unnest
// turns into no rows. Nothing is quoted, so texte must return text without commas, braces or
// spaces, as entier and reel do for finite figures.
template <typename T, typename Texte>
std::string tableau(const T valeurs[], int n, Texte texte) {
    std::string t = "{";
    for (int i = 0; i < n; ++i) {
        if (i > 0) t += ',';
        t += texte(valeurs[i]);
    }
    return t + "}";
}

std::string tableauEntiers(const int valeurs[], int n) {
    return tableau(valeurs, n, [](int v) { return entier(v); });
}

// Figures as the base stores them: as a save to a file leaves them, or exactly (an import
// keeps what the files hold).
std::string tableauReels(const float valeurs[], int n, bool arrondir) {
    return tableau(valeurs, n, [&](float v) { return reel(arrondir ? commeEnregistre(v) : v); });
}

// An empty table passes, since n = 0 never enters the loop.
bool finis(const float valeurs[], int n) {
    for (int i = 0; i < n; ++i)
        if (!std::isfinite(valeurs[i])) return false;
    return true;
}

// The number goes through unsigned int so that a negative one cannot spread its sign over the
// space's half. Client 7 has key 0x6d67000200000007 and client -1 has 0x6d670002ffffffff, both
// still in the space of clients.
long long cle(long long espace, int numero) {
    return (espace << 32) | static_cast<unsigned int>(numero);
}

}  // namespace

struct Base::Lien {
    // Points to the table filled by chargerLibpq, which is static and must not be freed.
    const Libpq* pq = nullptr;
    // Owned by Base, which finishes it in its destructor or when connecter puts another in its
    // place. It may be a connection that failed, kept for its error message.
    PGconn* conn = nullptr;
};

namespace {

// One statement's result, freed with it.
class Resultat {
   public:
    // Takes over r, which may be null; the copy operations are deleted because a second owner
    // would clear it twice. pq may be null only together with r.
    Resultat(const Libpq* pq, PGresult* r) : pq_(pq), r_(r) {}
    ~Resultat() {
        if (r_ != nullptr) pq_->clear(r_);
    }
    Resultat(const Resultat&) = delete;
    Resultat& operator=(const Resultat&) = delete;
    // A SELECT that finds no row is still a success, so callers test lignes() apart. A null
    // result, which libpq gives when it could not even send the statement, counts as a failure.
    bool ok() const {
        if (r_ == nullptr) return false;
        const ExecStatusType s = pq_->resultStatus(r_);
        return s == PGRES_COMMAND_OK || s == PGRES_TUPLES_OK;
    }
    // This and the two accessors below use pq_ and r_ without a test: call ok() first.
    int lignes() const { return pq_->ntuples(r_); }
    // The text belongs to the result and dies with it, so a caller that needs it longer must copy
    // it. An SQL null reads as "", which nul() tells from a real empty text.
    const char* valeur(int ligne, int colonne) const { return pq_->getvalue(r_, ligne, colonne); }
    bool nul(int ligne, int colonne) const { return pq_->getisnull(r_, ligne, colonne) != 0; }
    /// The SQLSTATE of a failed statement ("" when none).
    std::string etat() const {
        const char* e = r_ != nullptr ? pq_->resultErrorField(r_, PG_DIAG_SQLSTATE) : nullptr;
        return e != nullptr ? e : "";
    }
    /// The server's primary message alone.
    std::string principal() const {
        const char* m =
            r_ != nullptr ? pq_->resultErrorField(r_, PG_DIAG_MESSAGE_PRIMARY) : nullptr;
        return m != nullptr ? uneLigne(m) : "";
    }
    // The order of the tests matters: without a link there is no pq_ to call. When the result is
    // null or has no text of its own, as after a lost connection, the connection's message is used
    // instead.
    std::string message(PGconn* conn) const {
        if (pq_ == nullptr || conn == nullptr) return "pas de connexion";
        const char* m = r_ != nullptr ? pq_->resultErrorMessage(r_) : "";
        return uneLigne(*m != '\0' ? m : pq_->errorMessage(conn));
    }

   private:
    const Libpq* pq_;
    PGresult* r_;
};

// Lets callers report a failure without testing the link, since requete accepts a null one and
// gives back a failed result.
std::string messageDe(const Resultat& r, const Base::Lien* lien) {
    return r.message(lien != nullptr ? lien->conn : nullptr);
}

Resultat requete(Base::Lien* lien, const char* sql,
                 std::initializer_list<std::string> parametres = {}) {
    if (lien == nullptr) return Resultat(nullptr, nullptr);
    std::vector<const char*> valeurs;
    // Only pointers are kept: the strings belong to the initializer_list, which lives until the
    // caller's full expression ends, after execParams has returned. Values travel apart from the
    // SQL, so they need no quoting, but the text can hold one statement alone, unlike executer's.
    for (const std::string& p : parametres) valeurs.push_back(p.c_str());
    return Resultat(lien->pq,
                    lien->pq->execParams(lien->conn, sql, static_cast<int>(valeurs.size()), nullptr,
                                         valeurs.data(), nullptr, nullptr, 0));
}

// Whether another connection holds the advisory lock cle: 1 yes, 0 no, -1 failure.
int tenueAilleurs(Base::Lien* lien, long long cle, std::string& erreur) {
    // pg_locks shows a 64-bit key as two halves, with objsubid 1: client 7 appears as classid
    // 0x6d670002 and objid 7. The query therefore splits cle the same way. This session's own
    // locks are left out by pid, so a till does not find its own claim.
    const Resultat r = requete(lien,
                               "SELECT EXISTS (SELECT 1 FROM pg_locks WHERE locktype = 'advisory' "
                               "AND granted AND objsubid = 1 AND database = (SELECT oid FROM "
                               "pg_database WHERE datname = current_database()) AND classid = $1 "
                               "AND objid = $2 AND pid <> pg_backend_pid())",
                               {entier(cle >> 32), entier(cle & 0xffffffffLL)});
    // The comma form used across this code sets the message first, then returns the value after
    // the comma.
    if (!r.ok()) return erreur = messageDe(r, lien), -1;
    return r.valeur(0, 0)[0] == 't' ? 1 : 0;
}

}  // namespace

// The option wins as soon as it is given, even if it is an empty text. With neither the option nor
// the variable set, the result is null.
const char* choixBase(const char* option) {
    if (option != nullptr) return option;
    return std::getenv("MAGASIN_BASE");
}

// Closing the connection ends the server's session, which also drops the advisory locks it held
// and rolls back a transaction left open.
Base::~Base() {
    if (lien_ != nullptr) {
        if (lien_->conn != nullptr) lien_->pq->finish(lien_->conn);
        delete lien_;
    }
}

bool Base::connecter(const std::string& conninfo) {
    // Remembered before anything can fail: reconnecter, issuePassage and valider open their
    // connections from it.
    conninfo_ = conninfo;
    const Libpq* pq = chargerLibpq(erreur_);
    if (pq == nullptr) return false;
    // A server that does not answer must not hang the till. Later entries win: the
    // conninfo's own settings, expanded from dbname, come last; PGCONNECT_TIMEOUT is kept.
    std::vector<const char*> cles = {"fallback_application_name"}, valeurs = {"magasin"};
    // libpq reads the environment for a setting that is not given to it, so passing
    // connect_timeout when the variable exists would hide the user's value.
    if (std::getenv("PGCONNECT_TIMEOUT") == nullptr) {
        cles.push_back("connect_timeout");
        valeurs.push_back("10");
    }
    cles.insert(cles.end(), {"dbname", nullptr});
    valeurs.insert(valeurs.end(), {conninfo.c_str(), nullptr});
    // Both lists end with a null, which is how libpq finds their length. The final 1 makes it
    // expand dbname as a full connection string rather than take it as a mere name.
    PGconn* conn = pq->connectdbParams(cles.data(), valeurs.data(), 1);
    if (conn == nullptr) {
        erreur_ = std::strerror(ENOMEM);
        return false;
    }
    // The old connection is closed once the new one exists, so running out of memory above leaves
    // the former in place. Its advisory locks go with it: after a reconnection, claims have to be
    // taken again.
    if (lien_ == nullptr)
        lien_ = new Lien;
    else if (lien_->conn != nullptr)
        pq->finish(lien_->conn);
    lien_->pq = pq;
    lien_->conn = conn;
    // The connection is already stored at this point, failed or not, because echecConnexion reads
    // its message from lien_. A failed one is freed later, by the destructor or the next
    // connecter.
    if (pq->status(conn) != CONNECTION_OK) return echecConnexion(), false;
    pq->setNoticeProcessor(conn, taireAvis, nullptr);
    // Nothing waits for ever on a lock; figures come back exactly.
    return executer(
               "SET lock_timeout = '5s'; SET statement_timeout = '15s';"
               "SET idle_in_transaction_session_timeout = '60s'; SET extra_float_digits = 3") == 0;
}

// This is the state libpq knows from its last exchange; nothing is sent to the server. A
// connection that has just been cut reads as good until a statement fails on it.
bool Base::perdue() const {
    return lien_ == nullptr || lien_->conn == nullptr ||
           lien_->pq->status(lien_->conn) != CONNECTION_OK;
}

bool Base::reconnecter() {
    // A copy is passed because connecter takes a reference and writes to conninfo_ itself.
    return connecter(std::string(conninfo_));
}

void Base::echecConnexion() {
    erreur_ = perdue() && (lien_ == nullptr || lien_->conn == nullptr)
                  ? std::string("pas de connexion")
                  : uneLigne(lien_->pq->errorMessage(lien_->conn));
}

// Runs text without parameters, which may hold several statements separated by semicolons, as
// SCHEMA does. The server stops at the first one that fails, so the single result kept here is
// enough to judge the whole. Rows, if any, are lost.
int Base::executer(const char* sql) {
    if (lien_ == nullptr || lien_->conn == nullptr) return echecConnexion(), EIO;
    const Resultat r(lien_->pq, lien_->pq->exec(lien_->conn, sql));
    if (r.ok()) return 0;
    erreur_ = r.message(lien_->conn);
    return EIO;
}

// Ends a failed transaction; the failure's message is kept.
int Base::annuler() {
    // The ROLLBACK can fail too, for instance on a lost connection, and would then replace the
    // message that explains the first failure. The constant EIO lets callers write return
    // annuler().
    const std::string message = erreur_;
    executer("ROLLBACK");
    erreur_ = message;
    return EIO;
}

namespace {

// Whether the base holds a shop, inside a transaction: 1 yes, 0 no, -1 failure.
int boutiquePresente(Base::Lien* lien, std::string& erreur) {
    // to_regclass gives null for a missing table where a plain SELECT from it would fail, and a
    // failed statement would spoil the open transaction for commencerBoutique, which goes on to
    // create the tables.
    const Resultat r = requete(lien, "SELECT to_regclass('magasin_version') IS NOT NULL");
    if (!r.ok()) return erreur = messageDe(r, lien), -1;
    return r.valeur(0, 0)[0] == 't' ? 1 : 0;
}

}  // namespace

// Returns 0 for a shop of this version, ENOENT when there is no shop, ESTALE when mettreAJour is
// needed, EPROTO for a version it cannot place and EIO for a failed query. With VERSION_SCHEMA at
// 2, a stored 1 gives ESTALE and a 3 gives EPROTO.
int Base::verifierBoutique() {
    const int presente = boutiquePresente(lien_, erreur_);
    if (presente <= 0) return presente == 0 ? ENOENT : EIO;
    const Resultat r = requete(lien_, "SELECT max(version) FROM magasin_version");
    if (!r.ok()) return erreur_ = messageDe(r, lien_), EIO;
    // max() over an empty table still gives one row, holding null; it is read as 0 and ends as an
    // unknown version.
    const long long version = r.nul(0, 0) ? 0 : versEntier(r.valeur(0, 0));
    if (version > 0 && version < VERSION_SCHEMA) {
        erreur_ = "schéma d'une version précédente";
        return ESTALE;
    }
    if (version != VERSION_SCHEMA) {
        erreur_ = "version du schéma inconnue";
        return EPROTO;
    }
    return 0;
}

int Base::creerFonctions() {
    // pgcrypto gives the fingerprints; the functions find it, and the shop's tables, by a
    // search_path of their own, never by the caller's.
    // Created by the base's owner (pgcrypto is trusted) when a superuser has not already.
    const Resultat x = requete(lien_, "SELECT 1 FROM pg_extension WHERE extname = 'pgcrypto'");
    if (!x.ok()) return erreur_ = messageDe(x, lien_), EIO;
    // Runs inside the transaction opened by commencerBoutique or mettreAJour, so an extension
    // created here goes away again if a later step fails.
    if (x.lignes() == 0 && executer("CREATE EXTENSION pgcrypto") != 0) return EIO;
    const Resultat n = requete(lien_,
                               "SELECT quote_ident(current_schema()), quote_ident(n.nspname) "
                               "FROM pg_extension e JOIN pg_namespace n ON n.oid = "
                               "e.extnamespace WHERE e.extname = 'pgcrypto'");
    // current_schema() is null when the search_path names no schema that exists: there would be
    // nowhere to put the functions.
    if (!n.ok() || n.lignes() != 1 || n.nul(0, 0))
        return erreur_ = n.ok() ? "schéma courant introuvable" : messageDe(n, lien_), EIO;
    // Names of schemas cannot be bound as parameters, so they are written into the text in place
    // of the two markers, already quoted by quote_ident. For a shop in public, each
    // SCHEMA_BOUTIQUE becomes public.
    std::string sql = SQL_CAISSE;
    for (const auto& [nom, valeur] :
         {std::pair<std::string, std::string>{"SCHEMA_BOUTIQUE", n.valeur(0, 0)},
          {"SCHEMA_EXTENSION", n.valeur(0, 1)}})
        for (std::size_t i; (i = sql.find(nom)) != std::string::npos;)
            sql.replace(i, nom.size(), valeur);
    return executer(sql.c_str());
}

// Functions, rights and version number change in one transaction, so a base is never left half
// updated. Returns 0 when updated, EALREADY when there was nothing to do, ENOENT without a shop,
// EPROTO for an unknown version and EIO for a failure.
int Base::mettreAJour() {
    if (executer("BEGIN") != 0) return EIO;
    const int presente = boutiquePresente(lien_, erreur_);
    if (presente <= 0) {
        annuler();
        return presente == 0 ? ENOENT : EIO;
    }
    // Two updates at once: the second waits, then finds the shop up to date.
    if (executer("LOCK TABLE magasin_version IN EXCLUSIVE MODE") != 0) return annuler();
    // Read after the lock on purpose: at the server's default isolation, this statement sees what
    // the update it waited for has committed.
    const Resultat v = requete(lien_, "SELECT max(version) FROM magasin_version");
    if (!v.ok()) return erreur_ = messageDe(v, lien_), annuler();
    const long long version = v.nul(0, 0) ? 0 : versEntier(v.valeur(0, 0));
    // With VERSION_SCHEMA at 2, version 1 alone goes past this test. 2 gives EALREADY; 0, a
    // negative number or 3 gives EPROTO.
    if (version == VERSION_SCHEMA || version <= 0 || version > VERSION_SCHEMA) {
        executer("ROLLBACK");
        erreur_ = "version du schéma inconnue";
        return version == VERSION_SCHEMA ? EALREADY : EPROTO;
    }
    // From 1: the checkout's functions, and the kiosks' rights on the ledger and the
    // balances taken back; the rows the tills wrote stay as they are.
    if (creerFonctions() != 0 || executer(SQL_DROITS_ANCIENS) != 0) return annuler();
    const Resultat u =
        requete(lien_, "UPDATE magasin_version SET version = $1", {entier(VERSION_SCHEMA)});
    if (!u.ok()) return erreur_ = messageDe(u, lien_), annuler();
    return executer("COMMIT");
}

// On 0 the transaction is left open with the empty shop in it, and the caller must fill it, then
// commit or roll back. On an error the base is as it was: EEXIST when a shop is already there, EIO
// otherwise.
int Base::commencerBoutique() {
    if (executer("BEGIN") != 0) return EIO;
    const int presente = boutiquePresente(lien_, erreur_);
    if (presente != 0) {
        annuler();
        return presente > 0 ? EEXIST : EIO;
    }
    if (executer(SCHEMA) != 0 || creerFonctions() != 0) return annuler();
    const Resultat v =
        requete(lien_, "INSERT INTO magasin_version VALUES ($1)", {entier(VERSION_SCHEMA)});
    if (!v.ok()) return erreur_ = messageDe(v, lien_), annuler();
    return 0;
}

int Base::initialiser(const std::string& chiffre, int decalage) {
    if (const int erreur = commencerBoutique()) return erreur;
    // With neither a chiffre nor a decalage no row is written, and lireMotDePasse will later
    // answer ENOENT.
    if (!chiffre.empty() || decalage != 0) {
        const Resultat m =
            requete(lien_, "INSERT INTO mot_de_passe (chiffre, decalage) VALUES ($1, $2)",
                    {versHex(chiffre), entier(decalage)});
        if (!m.ok()) return erreur_ = messageDe(m, lien_), annuler();
    }
    return executer("COMMIT");
}

namespace {

// Rows past tPhysique are counted, not stored, as the file loaders do.
Chargement charger(const Resultat& r, int tPhysique, const std::function<void(int)>& stocker) {
    Chargement chargement;
    if (!r.ok()) {
        chargement.erreur = EIO;
        return chargement;
    }
    const int n = r.lignes();
    for (int i = 0; i < n && i < tPhysique; ++i) stocker(i);
    // With room for 100, 130 rows store 100, give nombre 100 and set plein and incomplet. Exactly
    // 100 rows set neither, since nothing was left out.
    chargement.nombre = n < tPhysique ? n : tPhysique;
    chargement.plein = chargement.incomplet = n > tPhysique;
    return chargement;
}

// The session's extra_float_digits makes the server write enough digits for this to find the same
// float again. An SQL null would read as 0.
float reelLu(const Resultat& r, int i, int j) {
    return std::strtof(r.valeur(i, j), nullptr);
}

int entierLu(const Resultat& r, int i, int j) {
    return static_cast<int>(versEntier(r.valeur(i, j)));
}

}  // namespace

// The caller's arrays are parallel and must each hold tPhysique elements; on a failure they are
// left as they were. The column numbers below follow the order of the SELECT, so a change to one
// needs the other.
Chargement Base::chargerArticles(int tRef[], float tPoids[], float tVol[], float tPrix[],
                                 int tPhysique) {
    const Resultat r =
        requete(lien_, "SELECT reference, poids, volume, prix FROM articles ORDER BY position");
    const Chargement c = charger(r, tPhysique, [&](int i) {
        tRef[i] = entierLu(r, i, 0);
        tPoids[i] = reelLu(r, i, 1);
        tVol[i] = reelLu(r, i, 2);
        tPrix[i] = reelLu(r, i, 3);
    });
    if (c.erreur != 0) erreur_ = messageDe(r, lien_);
    return c;
}

Chargement Base::chargerClients(int tNumClient[], float tCagnotte[], int tSus[], int tPhysique) {
    const Resultat r =
        requete(lien_, "SELECT numero, cagnotte, suspendu FROM clients ORDER BY position");
    const Chargement c = charger(r, tPhysique, [&](int i) {
        tNumClient[i] = entierLu(r, i, 0);
        tCagnotte[i] = reelLu(r, i, 1);
        tSus[i] = entierLu(r, i, 2);
    });
    if (c.erreur != 0) erreur_ = messageDe(r, lien_);
    return c;
}

Chargement Base::chargerReduc(int tRefProm[], int tReduc[], int tPhysique) {
    const Resultat r =
        requete(lien_, "SELECT reference, reduction FROM reductions ORDER BY position");
    const Chargement c = charger(r, tPhysique, [&](int i) {
        tRefProm[i] = entierLu(r, i, 0);
        tReduc[i] = entierLu(r, i, 1);
    });
    if (c.erreur != 0) erreur_ = messageDe(r, lien_);
    return c;
}

// Returns 1 when found, 0 when the number is unknown and -1 on failure; the outputs change in the
// first case alone. If a number appears twice, the lowest position wins. The wait comes from
// enregistrerTables: FOR SHARE conflicts with the EXCLUSIVE lock it takes on clients.
int Base::lireClient(int numClient, float& cagnotte, int& suspendu) {
    // FOR SHARE waits for a manager's save in progress, which may delete the number.
    const Resultat r = requete(lien_,
                               "SELECT cagnotte, suspendu FROM clients WHERE numero = $1 "
                               "ORDER BY position LIMIT 1 FOR SHARE",
                               {entier(numClient)});
    if (!r.ok()) return erreur_ = messageDe(r, lien_), -1;
    if (r.lignes() == 0) return 0;
    cagnotte = reelLu(r, 0, 0);
    suspendu = entierLu(r, 0, 1);
    return 1;
}

int Base::lireMotDePasse(std::string& chiffre, int& decalage) {
    const Resultat r = requete(lien_, "SELECT chiffre, decalage FROM mot_de_passe");
    if (!r.ok()) return erreur_ = messageDe(r, lien_), EIO;
    if (r.lignes() == 0) return ENOENT;
    chiffre = depuisHex(r.valeur(0, 0));
    decalage = entierLu(r, 0, 1);
    return 0;
}

// seul defaults to true and can be nothing else, so a second insertion always meets the first row
// and turns into an update. It opens no transaction: alone it commits at once, while in importer
// it belongs to the import.
int Base::enregistrerMotDePasse(const std::string& chiffre, int decalage) {
    const Resultat r = requete(lien_,
                               "INSERT INTO mot_de_passe (chiffre, decalage) VALUES ($1, $2) "
                               "ON CONFLICT (seul) DO UPDATE SET chiffre = EXCLUDED.chiffre, "
                               "decalage = EXCLUDED.decalage",
                               {versHex(chiffre), entier(decalage)});
    if (!r.ok()) return erreur_ = messageDe(r, lien_), EIO;
    return 0;
}

namespace {

// The tables' new contents, in a transaction: every row replaced, positions from 0.
bool remplacer(Base::Lien* lien, const char* table, const char* insertion,
               std::initializer_list<std::string> colonnes, std::string& erreur) {
    // The table's name is pasted into the SQL, so it must come from this code, as the literals
    // below do. DELETE leaves other sessions reading the old rows until the commit, where TRUNCATE
    // would block them. Outside a transaction they could see the table empty between the two
    // statements.
    const std::string vider = std::string("DELETE FROM ") + table;
    const Resultat d = requete(lien, vider.c_str());
    if (!d.ok()) return erreur = d.message(lien->conn), false;
    const Resultat r = requete(lien, insertion, colonnes);
    if (!r.ok()) return erreur = r.message(lien->conn), false;
    return true;
}

bool remplacerArticles(Base::Lien* lien, const int tRef[], const float tPoids[], const float tVol[],
                       const float tPrix[], int n, bool arrondir, std::string& erreur) {
    // One statement carries the whole table, one array per column, all of length n. WITH
    // ORDINALITY counts from 1, hence n - 1: references {7,9} become rows 0 and 1.
    return remplacer(lien, "articles",
                     "INSERT INTO articles SELECT n - 1, r, p, v, x FROM "
                     "unnest($1::integer[], $2::real[], $3::real[], $4::real[]) "
                     "WITH ORDINALITY AS t(r, p, v, x, n)",
                     {tableauEntiers(tRef, n), tableauReels(tPoids, n, arrondir),
                      tableauReels(tVol, n, arrondir), tableauReels(tPrix, n, arrondir)},
                     erreur);
}

bool remplacerClients(Base::Lien* lien, const int tNumClient[], const float tCagnotte[],
                      const int tSus[], int n, bool arrondir, std::string& erreur) {
    // The array's order is kept, so a repeated number still has its first entry at the lowest
    // position, the one lireClient reads.
    return remplacer(lien, "clients",
                     "INSERT INTO clients SELECT n - 1, c, x, s FROM "
                     "unnest($1::integer[], $2::real[], $3::integer[]) WITH ORDINALITY AS "
                     "t(c, x, s, n)",
                     {tableauEntiers(tNumClient, n), tableauReels(tCagnotte, n, arrondir),
                      tableauEntiers(tSus, n)},
                     erreur);
}

bool remplacerReduc(Base::Lien* lien, const int tRefReduc[], const int tReduc[], int n,
                    std::string& erreur) {
    return remplacer(lien, "reductions",
                     "INSERT INTO reductions SELECT n - 1, r, x FROM "
                     "unnest($1::integer[], $2::integer[]) WITH ORDINALITY AS t(r, x, n)",
                     {tableauEntiers(tRefReduc, n), tableauEntiers(tReduc, n)}, erreur);
}

}  // namespace

// Articles and reductions are replaced by the manager's arrays, but clients are read again from
// the base under a lock and the manager's operations are replayed on them: balances changed by
// checkouts in the meantime are not overwritten. Returns 0, EINVAL for a figure that is not
// finite, or EIO; after a failure nonSupprimes is as the caller gave it.
int Base::enregistrerTables(const int tRef[], const float tPoids[], const float tVol[],
                            const float tPrix[], int tLogArticle,
                            const std::vector<OperationClient>& operations, const int tRefReduc[],
                            const int tReduc[], int tLogReduc, std::vector<int>& nonSupprimes) {
    // A figure that could not be read back is never stored.
    if (!finis(tPoids, tLogArticle) || !finis(tVol, tLogArticle) || !finis(tPrix, tLogArticle))
        return EINVAL;
    if (executer("BEGIN") != 0) return EIO;
    // Kiosks read meanwhile; their checkouts and identifications wait for the commit.
    if (executer("LOCK TABLE clients IN EXCLUSIVE MODE") != 0) return annuler();
    int tNumClient[CAPACITE];
    float tCagnotte[CAPACITE];
    int tSus[CAPACITE];
    const Chargement clients = chargerClients(tNumClient, tCagnotte, tSus, CAPACITE);
    if (clients.erreur != 0) return annuler();
    // remplacerClients deletes every row before it inserts, so saving a list cut at CAPACITE would
    // erase the clients beyond it.
    if (clients.incomplet) {
        erreur_ = "plus de clients que le programme n'en tient";
        return annuler();
    }
    int tLogClient = clients.nombre;
    bool lu = true;
    // rejouerOperations may change the list before a later step fails, so the copy is put back on
    // each way out that does not commit.
    const std::vector<int> avant = nonSupprimes;
    rejouerOperations(
        operations, tNumClient, tCagnotte, tSus, tLogClient,
        [&](int numero) {
            // The answer is true when another session holds the claim, and also when the query
            // failed. In that case lu becomes false and the whole save is dropped, so the made-up
            // answer never reaches the tables.
            const int enVisite = tenueAilleurs(lien_, cle(ESPACE_CLIENT, numero), erreur_);
            if (enVisite < 0) lu = false;
            return enVisite != 0;
        },
        nonSupprimes);
    if (!lu) {
        nonSupprimes = avant;
        return annuler();
    }
    // The replay computes new balances, so they are checked again here. annuler's own EIO is set
    // aside for EINVAL, which tells a bad figure from a failed base.
    if (!finis(tCagnotte, tLogClient)) {
        nonSupprimes = avant;
        annuler();
        return EINVAL;
    }
    // Each step runs only if the one before succeeded, and valider commits last. When valider has
    // already rolled back, the annuler below sends a second ROLLBACK: the server merely warns, and
    // taireAvis drops the warning.
    const bool ecrit =
        remplacerArticles(lien_, tRef, tPoids, tVol, tPrix, tLogArticle, true, erreur_) &&
        remplacerClients(lien_, tNumClient, tCagnotte, tSus, tLogClient, true, erreur_) &&
        remplacerReduc(lien_, tRefReduc, tReduc, tLogReduc, erreur_) && valider() == 0;
    if (ecrit) return 0;
    nonSupprimes = avant;
    return annuler();
}

namespace {

// An array of the sale's lines as the server reads it.
template <typename Champ>
std::string colonne(const Vente& vente, Champ champ) {
    // Picks one field of each line: references 12 and 30 give {12,30}. The arrays built from one
    // sale share their order and length, so element i of each describes the same line.
    std::string t = "{";
    for (std::size_t i = 0; i < vente.lignes.size(); ++i) {
        if (i > 0) t += ',';
        t += champ(vente.lignes[i]);
    }
    return t + "}";
}

// Columns are read by their place, so magasin_passer_en_caisse and magasin_issue_passage must
// return them in this same order. A null balance is given as 0.
void lirePassage(const Resultat& r, PassageBase& passage) {
    passage.issue = r.valeur(0, 0);
    passage.deduction = r.valeur(0, 1);
    passage.solde = r.nul(0, 2) ? 0 : reelLu(r, 0, 2);
    passage.enregistrement = r.valeur(0, 3);
}

}  // namespace

// The checkout is one call of a server function, in one statement, so it is committed whole or not
// at all. If the connection is lost before the answer, EIO does not tell which: issuePassage,
// given the same jeton, does. Amounts are sent with nine digits, not rounded to cents.
int Base::passerEnCaisse(const std::string& jeton, int numClient, float chargee, float finale,
                         const Vente& vente, const std::string& date, const std::string& poste,
                         PassageBase& passage, std::string& raison) {
    raison.clear();
    const Resultat r = requete(
        lien_,
        "SELECT * FROM magasin_passer_en_caisse($1, $2, $3, $4, $5, $6, $7, $8, $9, $10, $11, "
        "$12)",
        {jeton, entier(numClient), reel(chargee), reel(finale), reel(vente.deduit),
         reel(vente.total), colonne(vente, [](const LigneVente& l) { return entier(l.reference); }),
         colonne(vente, [](const LigneVente& l) { return entier(l.quantite); }),
         colonne(vente, [](const LigneVente& l) { return reel(l.prixUnitaire); }),
         colonne(vente, [](const LigneVente& l) { return reel(l.montant); }), date, poste});
    if (r.ok() && r.lignes() == 1) {
        lirePassage(r, passage);
        return 0;
    }
    // The function's refusals are told apart by SQLSTATE: MGV01 gives EBADMSG with the server's
    // sentence in raison, MGC01 gives EINVAL, and anything else, a lost connection included, gives
    // EIO.
    erreur_ = messageDe(r, lien_);
    // The ledger's own refusals, and a balance that cannot be computed.
    if (r.etat() == "MGV01") return raison = r.principal(), EBADMSG;
    if (r.etat() == "MGC01") return EINVAL;
    return EIO;
}

int Base::preparerCaisse() {
    const Resultat r = requete(lien_, "SELECT magasin_preparer_caisse()");
    if (!r.ok()) return erreur_ = messageDe(r, lien_), EIO;
    return 0;
}

int Base::issuePassage(const std::string& jeton, PassageBase& passage) {
    // Only a lost connection's process is waited for (libpq still knows its number).
    const int pid = lien_ != nullptr && lien_->conn != nullptr && perdue()
                        ? lien_->pq->backendPID(lien_->conn)
                        : 0;
    // A separate connection asks, because this one is lost or may be; it closes itself on return.
    // Its error text is not copied here, so callers have the EIO alone to go by.
    Base temoin;
    if (!temoin.connecter(conninfo_)) return EIO;
    // The lost connection's server process may still be running the checkout: once it has
    // ended, the token tells what it did, for good.
    for (int essai = 0; pid != 0 && essai < 50; ++essai) {
        // Up to 50 turns of 100 ms, about five seconds. The wait ends early when the process is
        // gone or the question itself fails, and a pid of 0 skips it.
        const Resultat v =
            requete(temoin.lien_, "SELECT EXISTS (SELECT 1 FROM pg_stat_activity WHERE pid = $1)",
                    {entier(pid)});
        if (!v.ok() || v.valeur(0, 0)[0] != 't') break;
        usleep(100 * 1000);
    }
    const Resultat r = requete(temoin.lien_, "SELECT * FROM magasin_issue_passage($1)", {jeton});
    // A null outcome is treated as no answer, and passage is left untouched.
    if (!r.ok() || r.lignes() != 1 || r.nul(0, 0)) return EIO;
    lirePassage(r, passage);
    return 0;
}

int Base::valider() {
    // The number must be asked for before the commit: once the answer is lost, it is the one thing
    // by which another connection can look the transaction up.
    const Resultat x = requete(lien_, "SELECT txid_current()");
    if (!x.ok()) return erreur_ = messageDe(x, lien_), annuler();
    const std::string transaction = x.valeur(0, 0);
    if (executer("COMMIT") == 0) return 0;
    // The connection still works, so the server did answer and its refusal stands.
    if (!perdue()) return EIO;
    // The answer was lost, not necessarily the commit: a connection of its own asks, so that
    // this one stays lost and the next save takes its claim again.
    const std::string message = erreur_;
    Base temoin;
    if (temoin.connecter(conninfo_)) {
        const Resultat s = requete(temoin.lien_, "SELECT txid_status($1)", {transaction});
        // Anything but "committed", such as "aborted", "in progress" or a null for a transaction
        // too old to be known, keeps the failure and its first message.
        if (s.ok() && !s.nul(0, 0) && std::strcmp(s.valeur(0, 0), "committed") == 0) return 0;
    }
    erreur_ = message;
    return EIO;
}

// The lock belongs to the session, not to a transaction, so it outlives commits and ends with the
// connection. The try form answers at once: tenue means another session has it, echec that the
// question failed.
Reservation Base::reserverResponsable() {
    const Resultat r =
        requete(lien_, "SELECT pg_try_advisory_lock($1)", {entier(cle(ESPACE_RESPONSABLE, 0))});
    if (!r.ok()) return erreur_ = messageDe(r, lien_), Reservation::echec;
    return r.valeur(0, 0)[0] == 't' ? Reservation::prise : Reservation::tenue;
}

// One lock per client number, in a space apart from the manager's. PostgreSQL counts repeated
// takes by one session, so each prise needs its own libererClient.
Reservation Base::reserverClient(int numClient) {
    const Resultat r =
        requete(lien_, "SELECT pg_try_advisory_lock($1)", {entier(cle(ESPACE_CLIENT, numClient))});
    if (!r.ok()) return erreur_ = messageDe(r, lien_), Reservation::echec;
    return r.valeur(0, 0)[0] == 't' ? Reservation::prise : Reservation::tenue;
}

void Base::libererClient(int numClient) {
    const Resultat r =
        requete(lien_, "SELECT pg_advisory_unlock($1)", {entier(cle(ESPACE_CLIENT, numClient))});
    (void)r;  // a lost connection has dropped the claim already
}

// Sees other sessions' claims, not this one's. A failed query also gives false, with the reason in
// erreur_.
bool Base::clientEnVisite(int numClient) {
    return tenueAilleurs(lien_, cle(ESPACE_CLIENT, numClient), erreur_) == 1;
}

// Loads the whole ledger in memory, added after whatever lignes already holds; parcourirVentes is
// the way to read it by batches. The two queries agree with each other for certain only inside one
// snapshot, as exporterDossier opens. Without a stored key, cleVentes is emptied.
int Base::lireVentes(std::vector<std::string>& lignes, std::string& cleVentes) {
    const Resultat r = requete(lien_, "SELECT ligne FROM ventes ORDER BY numero");
    if (!r.ok()) return erreur_ = messageDe(r, lien_), EIO;
    for (int i = 0; i < r.lignes(); ++i) lignes.emplace_back(r.valeur(i, 0));
    const Resultat c = requete(lien_, "SELECT cle FROM cle_ventes");
    if (!c.ok()) return erreur_ = c.message(lien_->conn), EIO;
    cleVentes = c.lignes() == 1 ? depuisHex(c.valeur(0, 0)) : std::string();
    return 0;
}

int Base::ouvrirVentes(std::string& cleVentes, bool& vide) {
    // One snapshot for every pass over the rows, as one commit left them.
    if (executer("BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY") != 0) return EIO;
    // Two scalar subqueries always give exactly one row, so a missing key comes as a null and not
    // as a missing row. On success the transaction stays open for parcourirVentes, and
    // fermerVentes must end it.
    const Resultat c =
        requete(lien_, "SELECT (SELECT cle FROM cle_ventes), NOT EXISTS (SELECT 1 FROM ventes)");
    if (!c.ok()) return erreur_ = messageDe(c, lien_), annuler();
    cleVentes = c.nul(0, 0) ? std::string() : depuisHex(c.valeur(0, 0));
    vide = c.valeur(0, 1)[0] == 't';
    return 0;
}

namespace {

// The result of a statement sent with sendQuery: its last one, when every one is read.
PGresult* attendre(Base::Lien* lien) {
    // libpq accepts no new statement until getResult has returned null, so the loop reads to the
    // end even though one result is kept. The caller owns it; null, when nothing came, makes a
    // Resultat that is not ok.
    PGresult* dernier = nullptr;
    for (PGresult* r; (r = lien->pq->getResult(lien->conn)) != nullptr;) {
        if (dernier != nullptr) lien->pq->clear(dernier);
        dernier = r;
    }
    return dernier;
}

}  // namespace

// Call it between ouvrirVentes and fermerVentes: the cursor exists only inside a transaction. lire
// returns false to stop early, which still counts as success, and the text it receives lives no
// longer than the call.
int Base::parcourirVentes(const std::function<bool(std::string_view)>& lire) {
    if (executer("DECLARE lecture_ventes NO SCROLL CURSOR FOR SELECT ligne FROM ventes ORDER "
                 "BY numero") != 0)
        return EIO;
    // A batch is a few megabytes: the ledger's size never decides the memory used. The next
    // batch is asked for before this one is read, so that the server fetches it meanwhile.
    constexpr const char* LOT = "FETCH 20000 FROM lecture_ventes";
    if (lien_->pq->sendQuery(lien_->conn, LOT) != 1) return echecConnexion(), EIO;
    for (bool suite = true;;) {
        const Resultat r(lien_->pq, attendre(lien_));
        if (!r.ok()) return erreur_ = messageDe(r, lien_), EIO;
        // 45 000 rows come as batches of 20 000, 20 000, 5 000 and then 0, which ends the loop.
        // After lire has said stop, one batch is still on its way: it must be received before
        // CLOSE can be sent, so the loop turns once more and leaves here.
        if (r.lignes() == 0 || !suite) break;
        if (lien_->pq->sendQuery(lien_->conn, LOT) != 1) return echecConnexion(), EIO;
        for (int i = 0; i < r.lignes() && suite; ++i) suite = lire(r.valeur(i, 0));
    }
    // Closing frees the cursor's name, so another pass can declare it again in the same
    // transaction.
    return executer("CLOSE lecture_ventes");
}

// The transaction only read, so a ROLLBACK loses nothing, and it also works after a failed
// statement, which a COMMIT would not mend.
void Base::fermerVentes() {
    executer("ROLLBACK");
}

namespace {

// A shop's data folder as the file loaders see it: their paths are donnee/..., so they run
// from a scratch folder where donnee is a link to the folder imported.
class VueDossier {
   public:
    // The link's target must be absolute, since it is read from the scratch folder: realpath gives
    // that, in memory to be freed on each way out. The current folder belongs to the whole
    // process, so relative paths used elsewhere change meaning while this object lives.
    explicit VueDossier(const std::string& dossier) {
        char* cible = realpath(dossier.c_str(), nullptr);
        if (cible == nullptr) {
            erreur_ = errno;
            return;
        }
        const char* tmp = std::getenv("TMPDIR");
        std::string modele =
            std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/magasin-import-XXXXXX";
        // A descriptor on the starting folder lets the destructor come back with fchdir, without
        // relying on its path.
        retour_ = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (retour_ < 0 || mkdtemp(modele.data()) == nullptr) {
            erreur_ = errno;
            std::free(cible);
            return;
        }
        // Set once mkdtemp has made the folder and written its real name into modele, so the
        // destructor never tries to remove a folder that was not created.
        scratch_ = modele;
        lien_ = scratch_ + "/donnee";
        if (symlink(cible, lien_.c_str()) != 0 || chdir(scratch_.c_str()) != 0) erreur_ = errno;
        std::free(cible);
    }
    // The order counts: leave the scratch folder, remove the link, then the folder, which rmdir
    // accepts only when empty. The imported folder itself is not touched, as unlink removes the
    // link and not its target.
    ~VueDossier() {
        if (retour_ >= 0) {
            if (fchdir(retour_) != 0) std::perror("fchdir");
            close(retour_);
        }
        if (!lien_.empty()) unlink(lien_.c_str());
        if (!scratch_.empty()) rmdir(scratch_.c_str());
    }
    VueDossier(const VueDossier&) = delete;
    VueDossier& operator=(const VueDossier&) = delete;
    int erreur() const { return erreur_; }

   private:
    int erreur_ = 0;
    int retour_ = -1;
    std::string scratch_, lien_;
};

}  // namespace

// The shop of a data folder, read whole.
struct BoutiqueLue {
    // These fixed arrays are large, so importerDossier and exporterDossier put the structure on
    // the heap.
    int tRef[CAPACITE];
    float tPoids[CAPACITE], tVol[CAPACITE], tPrix[CAPACITE];
    int tNumClient[CAPACITE];
    float tCagnotte[CAPACITE];
    int tSus[CAPACITE];
    int tRefReduc[CAPACITE], tReduc[CAPACITE];
    int nArticles = 0, nClients = 0, nReduc = 0;
    bool motDePasse = false;
    std::string chiffre;
    int decalage = 0;
    std::vector<std::string> ventes;
    std::string cle;
};

namespace {

// A table whose file is missing is empty, as at a session's start; one that could not be
// read to its end is refused, since importing part of it would lose the rest.
Import verifierTable(const Chargement& c, const char* fichier, int& nombre) {
    nombre = c.nombre;
    if (c.erreur == ENOENT) return {};
    if (c.erreur != 0) return {c.erreur, fichier};
    // EILSEQ stands for contents that cannot be taken whole, as distinct from the system errors
    // passed on above.
    if (c.illisible || c.incomplet) return {EILSEQ, fichier};
    return {};
}

Import lireMotDePasseFichier(BoutiqueLue& d) {
    const int fd = ouvrirDonnee(FICHIER_MDP);
    if (fd < 0) return errno == ENOENT ? Import{} : Import{errno, FICHIER_MDP};
    Lecteur lecteur(fd);
    // The descriptor is closed before the result is looked at, so a bad record does not leak it.
    const bool lisible = lireEnregistrement(lecteur, d.chiffre, d.decalage) == Lu::valeur;
    close(fd);
    if (!lisible) return {EILSEQ, FICHIER_MDP};
    d.motDePasse = true;
    return {};
}

// The ledger's lines, numbered as they stand: line n holds record n after the format line.
Import lireVentesFichier(BoutiqueLue& d) {
    std::string contenu;
    if (const int e = lireFichier(FICHIER_VENTES, contenu))
        return e == ENOENT ? Import{} : Import{e, FICHIER_VENTES};
    // Each record ends with a line end, so text after the last one is a record cut short. The test
    // also means that find below always succeeds.
    if (!contenu.empty() && contenu.back() != '\n') return {EILSEQ, FICHIER_VENTES};
    for (std::size_t debut = 0; debut < contenu.size();) {
        const std::size_t fin = contenu.find('\n', debut);
        d.ventes.push_back(contenu.substr(debut, fin - debut));
        debut = fin + 1;
    }
    for (std::size_t n = 1; n < d.ventes.size(); ++n)
        if (versEntier(d.ventes[n].c_str()) != static_cast<long long>(n))
            return {EILSEQ, FICHIER_VENTES};
    if (const int e = lireFichier(FICHIER_CLE_VENTES, d.cle); e != 0 && e != ENOENT)
        return {e, FICHIER_CLE_VENTES};
    return {};
}

Import lireDossier(const std::string& dossier, BoutiqueLue& d) {
    // Must live until the last read: the loaders use paths relative to the folder it has moved to.
    // Each step below runs only if those before it succeeded, so the first problem is the one
    // reported.
    const VueDossier vue(dossier);
    if (vue.erreur() != 0) return {vue.erreur(), dossier};
    Import i = verifierTable(lireArticles(d.tRef, d.tPoids, d.tVol, d.tPrix, CAPACITE),
                             FICHIER_ARTICLES, d.nArticles);
    if (i.erreur == 0)
        i = verifierTable(lireClients(d.tNumClient, d.tCagnotte, d.tSus, CAPACITE), FICHIER_CLIENTS,
                          d.nClients);
    if (i.erreur == 0)
        i = verifierTable(lireReduc(d.tRefReduc, d.tReduc, CAPACITE), FICHIER_REDUC, d.nReduc);
    if (i.erreur == 0) i = lireMotDePasseFichier(d);
    if (i.erreur == 0) i = lireVentesFichier(d);
    return i;
}

}  // namespace

int Base::importer(const BoutiqueLue& d) {
    // From here to the COMMIT everything is in one transaction: an import that fails at its last
    // ledger line leaves the base without a shop, ready to be tried again.
    if (const int erreur = commencerBoutique()) return erreur;
    // Figures kept exactly as the files hold them: a session on files computes with those.
    if (!remplacerArticles(lien_, d.tRef, d.tPoids, d.tVol, d.tPrix, d.nArticles, false, erreur_) ||
        !remplacerClients(lien_, d.tNumClient, d.tCagnotte, d.tSus, d.nClients, false, erreur_) ||
        !remplacerReduc(lien_, d.tRefReduc, d.tReduc, d.nReduc, erreur_))
        return annuler();
    if (d.motDePasse && enregistrerMotDePasse(d.chiffre, d.decalage) != 0) return annuler();
    for (std::size_t n = 0; n < d.ventes.size(); ++n) {
        const Resultat r = requete(lien_, "INSERT INTO ventes VALUES ($1, $2)",
                                   {entier(static_cast<long long>(n)), d.ventes[n]});
        if (!r.ok()) return erreur_ = messageDe(r, lien_), annuler();
    }
    if (!d.cle.empty()) {
        const Resultat c =
            requete(lien_, "INSERT INTO cle_ventes (cle) VALUES ($1)", {versHex(d.cle)});
        if (!c.ok()) return erreur_ = messageDe(c, lien_), annuler();
    }
    return executer("COMMIT");
}

Import importerDossier(Base& base, const std::string& dossier) {
    const auto d = std::make_unique<BoutiqueLue>();
    const Import lu = lireDossier(dossier, *d);
    // The folder is read whole before the base is touched, so a bad file changes nothing there. An
    // error of the base comes back with an empty file name, which tells it from an error of the
    // folder.
    if (lu.erreur != 0) return lu;
    return {base.importer(*d), ""};
}

namespace {

// umask has no way to read the mask without setting it, hence the second call, which puts it back.
mode_t masque() {
    const mode_t m = umask(0);
    umask(m);
    return m;
}

// The base's shop as the files of a data folder hold it.
int fichiersDe(Base& base, BoutiqueLue& d, std::vector<FichierCopie>& fichiers) {
    const Chargement a = base.chargerArticles(d.tRef, d.tPoids, d.tVol, d.tPrix, CAPACITE);
    const Chargement c = base.chargerClients(d.tNumClient, d.tCagnotte, d.tSus, CAPACITE);
    const Chargement r = base.chargerReduc(d.tRefReduc, d.tReduc, CAPACITE);
    if (a.erreur != 0 || c.erreur != 0 || r.erreur != 0) return EIO;
    // The files hold at most what the program loads: more could not be exported whole.
    if (a.incomplet || c.incomplet || r.incomplet) return EFBIG;
    // ENOENT is not a failure here: a shop without a password is exported without mdp.txt, which
    // an import accepts in turn.
    const int mdp = base.lireMotDePasse(d.chiffre, d.decalage);
    if (mdp == EIO || base.lireVentes(d.ventes, d.cle) != 0) return EIO;
    // With a mask of 022 this gives 0644, the mode an ordinary new file would have.
    const mode_t donnees = 0666 & ~masque();
    std::string articles, clients;
    if (texteArticles(d.tRef, d.tPoids, d.tVol, d.tPrix, a.nombre, articles) != 0 ||
        texteClients(d.tNumClient, d.tCagnotte, d.tSus, c.nombre, clients) != 0)
        return EINVAL;
    fichiers = {{"articles.txt", articles, donnees},
                {"client.txt", clients, donnees},
                {"promotion.txt", texteReduc(d.tRefReduc, d.tReduc, r.nombre), donnees}};
    // The password and the ledger's key are for the owner alone, whatever the mask.
    if (mdp == 0) fichiers.push_back({"mdp.txt", texteMotDePasse(d.chiffre, d.decalage), 0600});
    if (!d.ventes.empty()) {
        std::string ventes;
        // The line end after each record, the last included, is what lireVentesFichier requires to
        // take the file back.
        for (const std::string& ligne : d.ventes) ventes += ligne + '\n';
        fichiers.push_back({"ventes.txt", ventes, donnees});
    }
    if (!d.cle.empty()) fichiers.push_back({"cle-ventes", d.cle, 0600});
    return 0;
}

}  // namespace

int exporterDossier(Base& base, const std::string& dossier) {
    // One snapshot: the files agree with each other as one commit left them.
    if (base.executer("BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY") != 0) return EIO;
    const auto d = std::make_unique<BoutiqueLue>();
    std::vector<FichierCopie> fichiers;
    const int lu = fichiersDe(base, *d, fichiers);
    if (lu != 0) {
        // A ROLLBACK that succeeds leaves erreur_ alone, so the message from fichiersDe survives
        // it.
        base.executer("ROLLBACK");
        return lu;
    }
    // Everything is in memory by now: the transaction ends before the disk is touched, and a base
    // that fails leaves no folder behind.
    if (base.executer("COMMIT") != 0) return EIO;
    // A new folder is made for the copy; an existing one receives donnee/ beside its files.
    if (mkdir(dossier.c_str(), 0777) != 0 && errno != EEXIST) return errno;
    return ecrireDossier(dossier, DOSSIER_DONNEES, fichiers, 0777 & ~masque());
}
