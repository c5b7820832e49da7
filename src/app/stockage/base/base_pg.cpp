#include "base_pg.hpp"

#include <dlfcn.h>
#include <fcntl.h>
#include <libpq-fe.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <initializer_list>
#include <memory>

#include "boutique.hpp"
#include "codes.hpp"
#include "fiches.hpp"
#include "fichier.hpp"
#include "lecture.hpp"
#include "reglages.hpp"
#include "responsable.hpp"
#include "sortie.hpp"
#include "table.hpp"
#include "ventes.hpp"
#include "ventes_sql.hpp"
#include "verrou.hpp"

namespace {

// 3: the articles' rates and labels, which the checkout records on each line of a sale; 2:
// the checkout is a function of the base (ventes_sql.hpp), with the manager's generation and
// claim tables and the cashier's tables; 1 had the tills write the ledger's rows.
constexpr int VERSION_SCHEMA = 3;

// Every round trip has a deadline on the till's side: past it the server is taken for gone
// (a hung server, or a link that keeps TCP up) and the operation fails. The server's own
// statement_timeout is shorter, so that a slow statement fails with the server's reason.
constexpr auto DELAI_REPONSE = std::chrono::seconds(12);

// Asking about a commit whose answer was lost: a connection tried again for three seconds
// (a server restarting), then the transaction's status asked again while it is still in
// progress, for two seconds.
constexpr int DELAI_TEMOIN = 2;
constexpr auto DUREE_CONNEXION_TEMOIN = std::chrono::seconds(3);
constexpr int ESSAIS_TEMOIN = 40;
constexpr useconds_t PAUSE_TEMOIN_US = 50000;

// Advisory lock keys are (space << 32) | number: each shop's schema has a space of its own
// for the client numbers' claims, so that two shops in one database never block each other.
// (The ledger's appends lock the key's row, in the checkout's function: no kiosk's role can.)
constexpr const char* ESPACE_CLIENT = "client";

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

// The manager's own tables, which only the manager's role reads, writes or locks. The shop's
// generation is raised by every manager's save: a session whose connection was cut tells by
// it whether another session saved the shop meanwhile. magasin_responsable holds nothing:
// the manager's claim is a lock on it.
constexpr const char* SCHEMA_RESPONSABLE = R"(
CREATE TABLE magasin_generation (
    seul boolean PRIMARY KEY DEFAULT true CHECK (seul), generation bigint NOT NULL);
INSERT INTO magasin_generation (generation) VALUES (0);
CREATE TABLE magasin_responsable ();
)";

// The cashier's tables, made with every new shop. A base made before them has none of them
// and is read as a shop that asks for nothing (the defaults); nothing else depends on them.
// - reglages: the pairs of donnee/boutique.txt, in their order.
// - reprise: the manager's work not saved yet (donnee/.reprise), one row at most.
// - codes: the clients' codes (donnee/codes.txt) with the attempts at them; no one but the
//   shop's owner reads it: the kiosks ask etat_code for a code's setting and hand
//   essayer_code the hash of what was typed, which counts the attempt under the row's lock.
constexpr const char* SCHEMA_CAISSE = R"(
CREATE TABLE reglages (
    position integer PRIMARY KEY CHECK (position >= 0),
    nom text NOT NULL UNIQUE, valeur text NOT NULL);
CREATE TABLE reprise (seul boolean PRIMARY KEY DEFAULT true CHECK (seul), texte text NOT NULL);
)";

// The accounts' tables (donnee/tva.txt and donnee/libelles.txt): each article's VAT rate in
// hundredths of a percent and its label as typed, read by the checkout's function at the
// save; an article in neither has the shop's rate (the setting tva) and its reference.
constexpr const char* SCHEMA_COMPTES = R"(
CREATE TABLE tva (
    reference integer PRIMARY KEY CHECK (reference > 0),
    taux integer NOT NULL CHECK (taux >= 0 AND taux < 10000));
CREATE TABLE libelles (
    reference integer PRIMARY KEY CHECK (reference > 0), libelle text NOT NULL CHECK (libelle <> ''));
)";

// The codes' table and functions (see SCHEMA_CAISSE), made with a new shop, or at the first
// code of a base made before them, with ESSAIS_CODE and BLOCAGE_CODE_S in place of @ESSAIS@
// and @BLOCAGE@.
constexpr const char* SCHEMA_CODES = R"(
CREATE TABLE IF NOT EXISTS codes (
    numero integer PRIMARY KEY, hache text NOT NULL,
    echecs integer NOT NULL DEFAULT 0, bloque_jusqua timestamptz);
REVOKE ALL ON codes FROM PUBLIC;
-- NULL: no code; '': refused for now; else the setting a code typed is hashed with.
CREATE OR REPLACE FUNCTION etat_code(n integer) RETURNS text
LANGUAGE sql STABLE SECURITY DEFINER SET search_path FROM CURRENT AS $$
    SELECT CASE WHEN bloque_jusqua > now() THEN '' ELSE regexp_replace(hache, '\$[^$]*$', '') END
    FROM codes WHERE numero = n $$;
CREATE OR REPLACE FUNCTION essayer_code(n integer, h text) RETURNS text
LANGUAGE plpgsql SECURITY DEFINER SET search_path FROM CURRENT AS $$
DECLARE c codes%ROWTYPE;
BEGIN
    SELECT * INTO c FROM codes WHERE numero = n FOR UPDATE;
    IF NOT FOUND THEN RETURN 'accepte'; END IF;
    IF c.bloque_jusqua > now() THEN RETURN 'bloque'; END IF;
    IF c.hache = h THEN
        UPDATE codes SET echecs = 0 WHERE numero = n;
        RETURN 'accepte';
    END IF;
    IF c.echecs + 1 >= @ESSAIS@ THEN
        UPDATE codes SET echecs = 0, bloque_jusqua = now() + interval '@BLOCAGE@ seconds'
        WHERE numero = n;
    ELSE
        UPDATE codes SET echecs = c.echecs + 1 WHERE numero = n;
    END IF;
    RETURN 'refuse';
END $$;
)";

std::string schemaCodes() {
    std::string texte = SCHEMA_CODES;
    for (const auto& [marque, valeur] : {std::pair<std::string, int>{"@ESSAIS@", ESSAIS_CODE},
                                         std::pair<std::string, int>{"@BLOCAGE@", BLOCAGE_CODE_S}})
        texte.replace(texte.find(marque), marque.size(), std::to_string(valeur));
    return texte;
}

// The few libpq calls used, found at the first connection.
struct Libpq {
    decltype(&PQconnectdbParams) connectdbParams;
    decltype(&PQstatus) status;
    decltype(&PQerrorMessage) errorMessage;
    decltype(&PQfinish) finish;
    decltype(&PQsendQuery) sendQuery;
    decltype(&PQsendQueryParams) sendQueryParams;
    decltype(&PQgetResult) getResult;
    decltype(&PQisBusy) isBusy;
    decltype(&PQconsumeInput) consumeInput;
    decltype(&PQflush) flush;
    decltype(&PQsetnonblocking) setnonblocking;
    decltype(&PQsocket) socket;
    decltype(&PQresultStatus) resultStatus;
    decltype(&PQresultErrorMessage) resultErrorMessage;
    decltype(&PQresultErrorField) resultErrorField;
    decltype(&PQclear) clear;
    decltype(&PQntuples) ntuples;
    decltype(&PQgetvalue) getvalue;
    decltype(&PQgetisnull) getisnull;
    decltype(&PQsetNoticeProcessor) setNoticeProcessor;
    decltype(&PQbackendPID) backendPID;
};

template <typename Fonction>
bool trouver(void* bibliotheque, const char* nom, Fonction& fonction) {
    fonction = reinterpret_cast<Fonction>(dlsym(bibliotheque, nom));
    return fonction != nullptr;
}

// libpq, loaded once; nullptr with erreur set when it cannot be.
const Libpq* chargerLibpq(std::string& erreur) {
    static Libpq pq;
    static bool chargee = false;
    if (chargee) return &pq;
    void* b = dlopen("libpq.so.5", RTLD_NOW | RTLD_LOCAL);
    if (b == nullptr) {
        erreur = dlerror();
        return nullptr;
    }
    chargee = trouver(b, "PQconnectdbParams", pq.connectdbParams) &&
              trouver(b, "PQstatus", pq.status) && trouver(b, "PQerrorMessage", pq.errorMessage) &&
              trouver(b, "PQfinish", pq.finish) && trouver(b, "PQsendQuery", pq.sendQuery) &&
              trouver(b, "PQsendQueryParams", pq.sendQueryParams) &&
              trouver(b, "PQgetResult", pq.getResult) && trouver(b, "PQisBusy", pq.isBusy) &&
              trouver(b, "PQconsumeInput", pq.consumeInput) && trouver(b, "PQflush", pq.flush) &&
              trouver(b, "PQsetnonblocking", pq.setnonblocking) &&
              trouver(b, "PQsocket", pq.socket) && trouver(b, "PQresultStatus", pq.resultStatus) &&
              trouver(b, "PQresultErrorMessage", pq.resultErrorMessage) &&
              trouver(b, "PQresultErrorField", pq.resultErrorField) &&
              trouver(b, "PQclear", pq.clear) && trouver(b, "PQntuples", pq.ntuples) &&
              trouver(b, "PQgetvalue", pq.getvalue) && trouver(b, "PQgetisnull", pq.getisnull) &&
              trouver(b, "PQsetNoticeProcessor", pq.setNoticeProcessor) &&
              trouver(b, "PQbackendPID", pq.backendPID);
    if (!chargee) {
        erreur = dlerror();
        return nullptr;
    }
    return &pq;
}

// libpq's messages end with a line end and may go on with details: the caller prints the
// first line, without its tabs.
std::string uneLigne(const char* message) {
    std::string ligne;
    for (const char* c = message; *c != '\0' && *c != '\n' && *c != '\r'; ++c)
        ligne += *c == '\t' ? ' ' : *c;
    return ligne;
}

void taireAvis(void*, const char*) {
    // The server's notices would go to stderr: nothing here prints.
}

std::string entier(long long n) {
    return std::to_string(n);
}

// Nine significant digits give a float back exactly.
std::string reel(float x) {
    char texte[32];
    std::snprintf(texte, sizeof texte, "%.9g", static_cast<double>(x));
    return texte;
}

// The figure that a file's next load gives back after a save wrote x.
float commeEnregistre(float x) {
    char texte[64];
    std::snprintf(texte, sizeof texte, "%.2f", static_cast<double>(x));
    return std::strtof(texte, nullptr);
}

long long versEntier(const char* texte) {
    return std::strtoll(texte, nullptr, 10);
}

std::string versHex(const std::string& octets) {
    static const char chiffres[] = "0123456789abcdef";
    std::string hex = "\\x";
    for (const unsigned char c : octets) {
        hex += chiffres[c >> 4];
        hex += chiffres[c & 15];
    }
    return hex;
}

int valeurHex(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return c - 'A' + 10;
}

// bytea in its hex output form.
std::string depuisHex(const char* hex) {
    std::string octets;
    if (std::strncmp(hex, "\\x", 2) != 0) return octets;
    for (const char* c = hex + 2; c[0] != '\0' && c[1] != '\0'; c += 2)
        octets += static_cast<char>(valeurHex(c[0]) * 16 + valeurHex(c[1]));
    return octets;
}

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

bool finis(const float valeurs[], int n) {
    for (int i = 0; i < n; ++i)
        if (!std::isfinite(valeurs[i])) return false;
    return true;
}

long long cle(std::uint32_t espace, int numero) {
    return static_cast<long long>((static_cast<std::uint64_t>(espace) << 32) |
                                  static_cast<std::uint32_t>(numero));
}

// FNV-1a of the shop's schema and the kind of claim.
std::uint32_t espace(const std::string& schema, const char* genre) {
    std::uint32_t h = 2166136261u;
    const std::string texte = "magasin:" + schema + ":" + genre;
    for (const unsigned char c : texte) h = (h ^ c) * 16777619u;
    return h;
}

}  // namespace

struct Base::Lien {
    const Libpq* pq = nullptr;
    PGconn* conn = nullptr;
    std::string panne;  // why the connection was given up, when it was
};

namespace {

// One statement's result, freed with it.
class Resultat {
   public:
    Resultat(const Libpq* pq, PGresult* r) : pq_(pq), r_(r) {}
    ~Resultat() {
        if (r_ != nullptr) pq_->clear(r_);
    }
    Resultat(const Resultat&) = delete;
    Resultat& operator=(const Resultat&) = delete;
    bool ok() const {
        if (r_ == nullptr) return false;
        const ExecStatusType s = pq_->resultStatus(r_);
        return s == PGRES_COMMAND_OK || s == PGRES_TUPLES_OK;
    }
    int lignes() const { return pq_->ntuples(r_); }
    const char* valeur(int ligne, int colonne) const { return pq_->getvalue(r_, ligne, colonne); }
    bool nul(int ligne, int colonne) const { return pq_->getisnull(r_, ligne, colonne) != 0; }
    /// The SQLSTATE of a failure ("" when there is none).
    std::string etat() const {
        const char* code = r_ != nullptr ? pq_->resultErrorField(r_, PG_DIAG_SQLSTATE) : nullptr;
        return code != nullptr ? code : "";
    }
    std::string message(PGconn* conn) const {
        if (pq_ == nullptr || conn == nullptr) return "pas de connexion";
        // The server's own words, without its "ERROR:" and the statement it quotes.
        const char* primaire =
            r_ != nullptr ? pq_->resultErrorField(r_, PG_DIAG_MESSAGE_PRIMARY) : nullptr;
        if (primaire != nullptr && *primaire != '\0') return uneLigne(primaire);
        const char* m = r_ != nullptr ? pq_->resultErrorMessage(r_) : "";
        return uneLigne(*m != '\0' ? m : pq_->errorMessage(conn));
    }

   private:
    const Libpq* pq_;
    PGresult* r_;
};

std::string messageDe(const Resultat& r, const Base::Lien* lien) {
    if (lien != nullptr && lien->conn == nullptr && !lien->panne.empty()) return lien->panne;
    return r.message(lien != nullptr ? lien->conn : nullptr);
}

// Gives the connection up: the server did not answer in time, so whatever it does next is
// never waited for; the session goes on as after a lost connection.
void abandonner(Base::Lien* lien) {
    lien->pq->finish(lien->conn);
    lien->conn = nullptr;
    char texte[128];
    std::snprintf(texte, sizeof texte, "le serveur n'a pas répondu en %d s",
                  static_cast<int>(DELAI_REPONSE.count()));
    lien->panne = texte;
}

// Waits until the socket is ready for what libpq needs, or until limite: false past it.
bool attendreSocket(Base::Lien* lien, short evenements,
                    std::chrono::steady_clock::time_point limite) {
    for (;;) {
        const auto reste = std::chrono::duration_cast<std::chrono::milliseconds>(
            limite - std::chrono::steady_clock::now());
        if (reste.count() <= 0) return false;
        pollfd p{lien->pq->socket(lien->conn), evenements, 0};
        const int n = poll(&p, 1, static_cast<int>(reste.count()));
        if (n > 0) return true;
        if (n < 0 && errno != EINTR) return true;  // libpq's next call tells what is wrong
    }
}

// The answer to the query just sent, waited for DELAI_REPONSE at most: its last result, or
// the first that failed (as PQexec gives them); nullptr when the server did not answer in
// time (the connection is then given up) or the connection failed.
PGresult* reponse(Base::Lien* lien) {
    const Libpq* pq = lien->pq;
    const auto limite = std::chrono::steady_clock::now() + DELAI_REPONSE;
    // The query goes out whole first: a server that reads nothing must not block the till.
    for (int f; (f = pq->flush(lien->conn)) != 0;) {
        if (f < 0) return nullptr;
        if (!attendreSocket(lien, POLLIN | POLLOUT, limite)) return abandonner(lien), nullptr;
        if (pq->consumeInput(lien->conn) == 0) return nullptr;
    }
    PGresult* garde = nullptr;
    for (;;) {
        while (pq->isBusy(lien->conn) != 0) {
            if (!attendreSocket(lien, POLLIN, limite)) {
                if (garde != nullptr) pq->clear(garde);
                abandonner(lien);
                return nullptr;
            }
            if (pq->consumeInput(lien->conn) == 0) break;
        }
        PGresult* r = pq->getResult(lien->conn);
        if (r == nullptr) return garde;
        const ExecStatusType s = pq->resultStatus(r);
        const bool echoue = s != PGRES_COMMAND_OK && s != PGRES_TUPLES_OK;
        const bool gardeEchoue = garde != nullptr && pq->resultStatus(garde) != PGRES_COMMAND_OK &&
                                 pq->resultStatus(garde) != PGRES_TUPLES_OK;
        if (gardeEchoue && !echoue) {
            pq->clear(r);
        } else {
            if (garde != nullptr) pq->clear(garde);
            garde = r;
        }
        if (pq->status(lien->conn) == CONNECTION_BAD) return garde;
    }
}

Resultat requete(Base::Lien* lien, const char* sql,
                 std::initializer_list<std::string> parametres = {}) {
    if (lien == nullptr) return Resultat(nullptr, nullptr);
    if (lien->conn == nullptr) return Resultat(lien->pq, nullptr);
    std::vector<const char*> valeurs;
    for (const std::string& p : parametres) valeurs.push_back(p.c_str());
    if (lien->pq->sendQueryParams(lien->conn, sql, static_cast<int>(valeurs.size()), nullptr,
                                  valeurs.data(), nullptr, nullptr, 0) == 0)
        return Resultat(lien->pq, nullptr);
    return Resultat(lien->pq, reponse(lien));
}

// Sends sql without waiting for its answer, which reponse collects later, so that the server
// works on it meanwhile: false when it could not be sent.
bool envoyer(Base::Lien* lien, const char* sql) {
    if (lien == nullptr || lien->conn == nullptr || lien->pq->sendQuery(lien->conn, sql) == 0)
        return false;
    lien->pq->flush(lien->conn);  // what does not go out now goes out with reponse
    return true;
}

// Statements without parameters, several in one string.
Resultat requeteSimple(Base::Lien* lien, const char* sql) {
    if (lien == nullptr) return Resultat(nullptr, nullptr);
    if (lien->conn == nullptr || lien->pq->sendQuery(lien->conn, sql) == 0)
        return Resultat(lien->pq, nullptr);
    return Resultat(lien->pq, reponse(lien));
}

// Whether another connection holds the advisory lock cle: 1 yes, 0 no, -1 failure.
int tenueAilleurs(Base::Lien* lien, long long cle, std::string& erreur) {
    const Resultat r =
        requete(lien,
                "SELECT EXISTS (SELECT 1 FROM pg_locks WHERE locktype = 'advisory' "
                "AND granted AND objsubid = 1 AND database = (SELECT oid FROM "
                "pg_database WHERE datname = current_database()) AND classid = $1 "
                "AND objid = $2 AND pid <> pg_backend_pid())",
                {entier(static_cast<long long>(static_cast<std::uint64_t>(cle) >> 32)),
                 entier(cle & 0xffffffffLL)});
    if (!r.ok()) return erreur = messageDe(r, lien), -1;
    return r.valeur(0, 0)[0] == 't' ? 1 : 0;
}

}  // namespace

namespace {

// The passwords of a URI: user:password@ in its authority, password= in its parameters.
void motsDePasseUri(const std::string& uri, std::size_t debut, std::vector<std::string>& secrets) {
    const std::size_t finAutorite = uri.find_first_of("/?", debut);
    const std::string autorite = uri.substr(debut, finAutorite - debut);
    if (const std::size_t arobase = autorite.rfind('@'); arobase != std::string::npos) {
        const std::string utilisateur = autorite.substr(0, arobase);
        if (const std::size_t deux = utilisateur.find(':'); deux != std::string::npos)
            secrets.push_back(utilisateur.substr(deux + 1));
    }
    const std::size_t question = uri.find('?', debut);
    if (question == std::string::npos) return;
    for (std::size_t p = question + 1; p <= uri.size();) {
        const std::size_t fin = std::min(uri.find('&', p), uri.size());
        const std::string parametre = uri.substr(p, fin - p);
        if (parametre.rfind("password=", 0) == 0) secrets.push_back(parametre.substr(9));
        p = fin + 1;
    }
}

// The passwords of a keyword string: the value after password=, quoted or not, and the words
// that follow it up to the next keyword (a password with a blank, unquoted, or a quote
// doubled as SQL does, which libpq reads as two words).
void motsDePasseMotsCles(const std::string& texte, std::vector<std::string>& secrets) {
    const auto blancs = [&](std::size_t v) {
        while (v < texte.size() && texte[v] == ' ') ++v;
        return v;
    };
    for (std::size_t p = texte.find("password"); p != std::string::npos;
         p = texte.find("password", p + 1)) {
        std::size_t v = blancs(p + 8);
        if (v >= texte.size() || texte[v] != '=') continue;
        v = blancs(v + 1);
        if (v < texte.size() && texte[v] == '\'') {
            std::string valeur;
            for (++v; v < texte.size() && texte[v] != '\''; ++v) {
                if (texte[v] == '\\' && v + 1 < texte.size()) ++v;
                valeur += texte[v];
            }
            secrets.push_back(valeur);
            v = blancs(v + 1);
        }
        for (;;) {
            const std::size_t fin = std::min(texte.find(' ', v), texte.size());
            const std::string mot = texte.substr(v, fin - v);
            if (mot.empty() || mot.find('=') != std::string::npos) break;
            secrets.push_back(mot);
            v = blancs(fin);
        }
    }
}

// Whether the span [p, p + n) of message stands alone: no letter or digit on either side.
bool motEntier(const std::string& message, std::size_t p, std::size_t n) {
    const auto lettre = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; };
    return (p == 0 || !lettre(message[p - 1])) &&
           (p + n >= message.size() || !lettre(message[p + n]));
}

}  // namespace

std::string masquerMotDePasse(std::string message, const std::string& conninfo) {
    std::vector<std::string> secrets;
    for (const char* schema : {"postgresql://", "postgres://"})
        if (conninfo.rfind(schema, 0) == 0) motsDePasseUri(conninfo, std::strlen(schema), secrets);
    if (secrets.empty()) motsDePasseMotsCles(conninfo, secrets);
    const std::size_t nombre = secrets.size();
    for (std::size_t i = 0; i < nombre; ++i) secrets.push_back(decoderPourcent(secrets[i]));
    // The longest first, so that no part of one is left beside the mask of another.
    std::sort(secrets.begin(), secrets.end(),
              [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
    for (const std::string& secret : secrets) {
        if (secret.empty()) continue;
        // A short one is masked where it stands alone, not in every word that holds it.
        const bool court = secret.size() < 4;
        for (std::size_t p = message.find(secret); p != std::string::npos;) {
            if (court && !motEntier(message, p, secret.size())) {
                p = message.find(secret, p + 1);
                continue;
            }
            message.replace(p, secret.size(), "***");
            p = message.find(secret, p + 3);
        }
    }
    return message;
}

const char* choixBase(const char* option) {
    if (option != nullptr) return option;
    return std::getenv("MAGASIN_BASE");
}

Base::~Base() {
    if (lien_ != nullptr) {
        if (lien_->conn != nullptr) lien_->pq->finish(lien_->conn);
        delete lien_;
    }
}

bool Base::connecter(const std::string& conninfo, int delai) {
    conninfo_ = conninfo;
    const std::string delaiTexte = std::to_string(delai);
    const Libpq* pq = chargerLibpq(erreur_);
    if (pq == nullptr) return false;
    // A server that does not answer must not hang the till. Later entries win: the
    // conninfo's own settings, expanded from dbname, come last; PGCONNECT_TIMEOUT is kept.
    // A link that drops without a word is found out by the keepalives, and data the server
    // does not acknowledge ends the connection (TCP only; a local socket ignores them).
    std::vector<const char*> cles = {"fallback_application_name", "keepalives",
                                     "keepalives_idle",           "keepalives_interval",
                                     "keepalives_count",          "tcp_user_timeout"},
                             valeurs = {"magasin", "1", "10", "5", "3", "15000"};
    if (std::getenv("PGCONNECT_TIMEOUT") == nullptr) {
        cles.push_back("connect_timeout");
        valeurs.push_back(delaiTexte.c_str());
    }
    cles.insert(cles.end(), {"dbname", nullptr});
    valeurs.insert(valeurs.end(), {conninfo.c_str(), nullptr});
    PGconn* conn = pq->connectdbParams(cles.data(), valeurs.data(), 1);
    if (conn == nullptr) {
        erreur_ = std::strerror(ENOMEM);
        return false;
    }
    if (lien_ == nullptr)
        lien_ = new Lien;
    else if (lien_->conn != nullptr)
        pq->finish(lien_->conn);
    lien_->pq = pq;
    lien_->conn = conn;
    lien_->panne.clear();
    if (pq->status(conn) != CONNECTION_OK) return echecConnexion(), false;
    pq->setNoticeProcessor(conn, taireAvis, nullptr);
    // Sent without blocking: every round trip waits on the socket with its deadline.
    if (pq->setnonblocking(conn, 1) != 0) return echecConnexion(), false;
    if (!noterEspaces()) return false;
    // Nothing waits for ever on a lock; figures come back exactly. The server probes the
    // link too, so that a till gone without a word (its claims with it) is found out.
    return executer(
               "SET lock_timeout = '5s'; SET statement_timeout = '10s';"
               "SET idle_in_transaction_session_timeout = '60s'; SET extra_float_digits = 3;"
               "SET tcp_keepalives_idle = 10; SET tcp_keepalives_interval = 5;"
               "SET tcp_keepalives_count = 3; SET tcp_user_timeout = 15000") == 0;
}

bool Base::noterEspaces() {
    const Resultat r = requete(lien_, "SELECT coalesce(current_schema(), '')");
    if (!r.ok()) return erreur_ = messageDe(r, lien_), false;
    const std::string schema = r.valeur(0, 0);
    espaceClient_ = espace(schema, ESPACE_CLIENT);
    return true;
}

std::string Base::erreur() const {
    return masquerMotDePasse(erreur_, conninfo_);
}

bool Base::perdue() const {
    return lien_ == nullptr || lien_->conn == nullptr ||
           lien_->pq->status(lien_->conn) != CONNECTION_OK;
}

bool Base::reconnecter() {
    return connecter(std::string(conninfo_));
}

void Base::echecConnexion() {
    if (lien_ != nullptr && lien_->conn == nullptr && !lien_->panne.empty())
        erreur_ = lien_->panne;
    else
        erreur_ = perdue() && (lien_ == nullptr || lien_->conn == nullptr)
                      ? std::string("pas de connexion")
                      : uneLigne(lien_->pq->errorMessage(lien_->conn));
}

int Base::executer(const char* sql) {
    if (lien_ == nullptr || lien_->conn == nullptr) return echecConnexion(), EIO;
    const Resultat r = requeteSimple(lien_, sql);
    if (r.ok()) return 0;
    erreur_ = messageDe(r, lien_);
    return EIO;
}

// Ends a failed transaction; the failure's message is kept.
int Base::annuler() {
    const std::string message = erreur_;
    executer("ROLLBACK");
    erreur_ = message;
    return EIO;
}

namespace {

// Whether the shop's schema holds table (a base made before it does not): 1 yes, 0 no,
// -1 failure.
int tablePresente(Base::Lien* lien, const char* table, std::string& erreur) {
    const Resultat r = requete(lien, "SELECT to_regclass($1) IS NOT NULL", {table});
    if (!r.ok()) return erreur = messageDe(r, lien), -1;
    return r.valeur(0, 0)[0] == 't' ? 1 : 0;
}

// Whether the base holds a shop, inside a transaction: 1 yes, 0 no, -1 failure.
int boutiquePresente(Base::Lien* lien, std::string& erreur) {
    return tablePresente(lien, "magasin_version", erreur);
}

}  // namespace

int Base::verifierBoutique() {
    const int presente = boutiquePresente(lien_, erreur_);
    if (presente <= 0) return presente == 0 ? ENOENT : EIO;
    const Resultat r = requete(lien_, "SELECT max(version) FROM magasin_version");
    if (!r.ok()) return erreur_ = messageDe(r, lien_), EIO;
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
    if (x.lignes() == 0 && executer("CREATE EXTENSION pgcrypto") != 0) return EIO;
    const Resultat n = requete(lien_,
                               "SELECT quote_ident(current_schema()), quote_ident(n.nspname) "
                               "FROM pg_extension e JOIN pg_namespace n ON n.oid = "
                               "e.extnamespace WHERE e.extname = 'pgcrypto'");
    if (!n.ok() || n.lignes() != 1 || n.nul(0, 0))
        return erreur_ = n.ok() ? "schéma courant introuvable" : messageDe(n, lien_), EIO;
    std::string sql = SQL_CAISSE;
    for (const auto& [nom, valeur] :
         {std::pair<std::string, std::string>{"SCHEMA_BOUTIQUE", n.valeur(0, 0)},
          {"SCHEMA_EXTENSION", n.valeur(0, 1)}})
        for (std::size_t i; (i = sql.find(nom)) != std::string::npos;)
            sql.replace(i, nom.size(), valeur);
    return executer(sql.c_str());
}

int Base::mettreAJour() {
    if (executer("BEGIN") != 0) return EIO;
    const int presente = boutiquePresente(lien_, erreur_);
    if (presente <= 0) {
        annuler();
        return presente == 0 ? ENOENT : EIO;
    }
    // Two updates at once: the second waits, then finds the shop up to date.
    if (executer("LOCK TABLE magasin_version IN EXCLUSIVE MODE") != 0) return annuler();
    const Resultat v = requete(lien_, "SELECT max(version) FROM magasin_version");
    if (!v.ok()) return erreur_ = messageDe(v, lien_), annuler();
    const long long version = v.nul(0, 0) ? 0 : versEntier(v.valeur(0, 0));
    if (version == VERSION_SCHEMA || version <= 0 || version > VERSION_SCHEMA) {
        executer("ROLLBACK");
        erreur_ = "version du schéma inconnue";
        return version == VERSION_SCHEMA ? EALREADY : EPROTO;
    }
    // From 1: the checkout's functions, the kiosks' rights on the ledger and the balances
    // taken back, the manager's generation and claim, the cashier's tables; from 2: the
    // checkout's functions made again, the accounts' tables. The rows the tills wrote stay
    // as they are (a ledger goes on in its format).
    const auto absente = [&](const char* table) {
        const Resultat t = requete(lien_, "SELECT to_regclass($1) IS NULL", {table});
        return t.ok() && t.valeur(0, 0)[0] == 't';
    };
    if (executer(SQL_FONCTIONS_ANCIENNES) != 0 || creerFonctions() != 0 ||
        executer(SQL_DROITS_ANCIENS) != 0 ||
        (absente("magasin_generation") && executer(SCHEMA_RESPONSABLE) != 0) ||
        (absente("reglages") && executer(SCHEMA_CAISSE) != 0) ||
        (absente("tva") && executer(SCHEMA_COMPTES) != 0) || executer(schemaCodes().c_str()) != 0)
        return annuler();
    const Resultat u =
        requete(lien_, "UPDATE magasin_version SET version = $1", {entier(VERSION_SCHEMA)});
    if (!u.ok()) return erreur_ = messageDe(u, lien_), annuler();
    return executer("COMMIT");
}

int Base::commencerBoutique() {
    if (executer("BEGIN") != 0) return EIO;
    const int presente = boutiquePresente(lien_, erreur_);
    if (presente != 0) {
        annuler();
        return presente > 0 ? EEXIST : EIO;
    }
    if (executer(SCHEMA) != 0 || creerFonctions() != 0 || executer(SCHEMA_RESPONSABLE) != 0 ||
        executer(SCHEMA_CAISSE) != 0 || executer(SCHEMA_COMPTES) != 0 ||
        executer(schemaCodes().c_str()) != 0)
        return annuler();
    const Resultat v =
        requete(lien_, "INSERT INTO magasin_version VALUES ($1)", {entier(VERSION_SCHEMA)});
    if (!v.ok()) return erreur_ = messageDe(v, lien_), annuler();
    return 0;
}

int Base::initialiser(const std::string& chiffre, int decalage) {
    if (const int erreur = commencerBoutique()) return erreur;
    if (!chiffre.empty() || decalage != 0) {
        const Resultat m =
            requete(lien_, "INSERT INTO mot_de_passe (chiffre, decalage) VALUES ($1, $2)",
                    {versHex(chiffre), entier(decalage)});
        if (!m.ok()) return erreur_ = messageDe(m, lien_), annuler();
    }
    // A new shop's settings, as initialiser writes them in a new donnee/.
    std::vector<Reglage> reglages;
    lirePaires(texteReglagesInitial(), reglages);
    if (ecrireReglages(reglages) != 0) return annuler();
    return executer("COMMIT");
}

int Base::ecrireReglages(const std::vector<Reglage>& reglages) {
    for (std::size_t n = 0; n < reglages.size(); ++n) {
        const Resultat r =
            requete(lien_, "INSERT INTO reglages VALUES ($1, $2, $3)",
                    {entier(static_cast<long long>(n)), reglages[n].nom, reglages[n].valeur});
        if (!r.ok()) return erreur_ = messageDe(r, lien_), EIO;
    }
    return 0;
}

int Base::lireReprise(std::string& texte) {
    const int presente = tablePresente(lien_, "reprise", erreur_);
    if (presente < 0) return EIO;
    if (presente == 0) return ENOENT;
    const Resultat r = requete(lien_, "SELECT texte FROM reprise");
    if (!r.ok()) return erreur_ = messageDe(r, lien_), EIO;
    if (r.lignes() == 0) return ENOENT;
    texte = r.valeur(0, 0);
    return 0;
}

int Base::ecrireReprise(const std::string& texte) {
    const auto ecrire = [&] {
        const Resultat r =
            texte.empty() ? requete(lien_, "DELETE FROM reprise")
                          : requete(lien_,
                                    "INSERT INTO reprise (texte) VALUES ($1) ON CONFLICT (seul) "
                                    "DO UPDATE SET texte = excluded.texte",
                                    {texte});
        if (!r.ok()) erreur_ = messageDe(r, lien_);
        return r.ok();
    };
    if (ecrire()) return 0;
    // A base made before the table gets it at the manager's first change.
    const Resultat absente = requete(lien_, "SELECT to_regclass('reprise') IS NULL");
    if (!absente.ok() || absente.valeur(0, 0)[0] != 't') return EIO;
    if (texte.empty()) return 0;
    if (executer("CREATE TABLE IF NOT EXISTS reprise (seul boolean PRIMARY KEY DEFAULT true "
                 "CHECK (seul), texte text NOT NULL)") != 0)
        return EIO;
    return ecrire() ? 0 : EIO;
}

int Base::etatCode(int numClient, std::string& reglage) {
    const Resultat r = requete(lien_, "SELECT to_regprocedure('etat_code(integer)') IS NULL");
    if (!r.ok()) return erreur_ = messageDe(r, lien_), EIO;
    if (r.valeur(0, 0)[0] == 't') return ENOENT;  // a base made before the codes
    const Resultat e = requete(lien_, "SELECT etat_code($1)", {entier(numClient)});
    if (!e.ok()) return erreur_ = messageDe(e, lien_), EIO;
    if (e.nul(0, 0)) return ENOENT;
    reglage = e.valeur(0, 0);
    return reglage.empty() ? EAGAIN : 0;
}

int Base::essayerCode(int numClient, const std::string& hache, std::string& issue) {
    const Resultat r = requete(lien_, "SELECT essayer_code($1, $2)", {entier(numClient), hache});
    if (!r.ok()) return erreur_ = messageDe(r, lien_), EIO;
    issue = r.valeur(0, 0);
    return 0;
}

int Base::lireCodes(std::vector<CodeClient>& codes) {
    const int presente = tablePresente(lien_, "codes", erreur_);
    if (presente < 0) return EIO;
    if (presente == 0) return 0;
    const Resultat r = requete(lien_, "SELECT numero, hache FROM codes ORDER BY numero");
    if (!r.ok()) return erreur_ = messageDe(r, lien_), EIO;
    for (int i = 0; i < r.lignes(); ++i)
        codes.push_back({static_cast<int>(versEntier(r.valeur(i, 0))), r.valeur(i, 1)});
    return 0;
}

int Base::enregistrerCode(int numClient, const std::string& hache) {
    if (executer(schemaCodes().c_str()) != 0) return EIO;
    const Resultat r =
        hache.empty()
            ? requete(lien_, "DELETE FROM codes WHERE numero = $1", {entier(numClient)})
            : requete(lien_,
                      "INSERT INTO codes (numero, hache) VALUES ($1, $2) ON CONFLICT (numero) "
                      "DO UPDATE SET hache = excluded.hache, echecs = 0, bloque_jusqua = NULL",
                      {entier(numClient), hache});
    if (!r.ok()) return erreur_ = messageDe(r, lien_), EIO;
    return 0;
}

int Base::lireReglages(std::string& texte) {
    const int presente = tablePresente(lien_, "reglages", erreur_);
    if (presente < 0) return EIO;
    if (presente == 0) return ENOENT;
    const Resultat r = requete(lien_, "SELECT nom, valeur FROM reglages ORDER BY position");
    if (!r.ok()) return erreur_ = messageDe(r, lien_), EIO;
    if (r.lignes() == 0) return ENOENT;
    std::vector<Reglage> paires;
    for (int i = 0; i < r.lignes(); ++i) paires.push_back({r.valeur(i, 0), r.valeur(i, 1), i + 1});
    texte = textePaires(paires);
    return 0;
}

namespace {

// Rows past tPhysique are counted, not stored, as the file loaders do; a row that stocker
// refuses (a figure no file could hold) ends the load there, as a malformed record does.
Chargement charger(const Resultat& r, int tPhysique, const std::function<bool(int)>& stocker) {
    Chargement chargement;
    if (!r.ok()) {
        chargement.erreur = EIO;
        return chargement;
    }
    const int n = r.lignes();
    int i = 0;
    while (i < n && i < tPhysique && stocker(i)) ++i;
    chargement.nombre = i;
    chargement.illisible = i < n && i < tPhysique;
    chargement.plein = !chargement.illisible && n > tPhysique;
    chargement.incomplet = i < n;
    return chargement;
}

float reelLu(const Resultat& r, int i, int j) {
    return std::strtof(r.valeur(i, j), nullptr);
}

// A figure as the file loaders admit it: never NaN or infinite.
bool reelsFinis(std::initializer_list<float> valeurs) {
    for (const float v : valeurs)
        if (!std::isfinite(v)) return false;
    return true;
}

int entierLu(const Resultat& r, int i, int j) {
    return static_cast<int>(versEntier(r.valeur(i, j)));
}

}  // namespace

Chargement Base::chargerArticles(int tRef[], float tPoids[], float tVol[], float tPrix[],
                                 int tPhysique) {
    const Resultat r =
        requete(lien_, "SELECT reference, poids, volume, prix FROM articles ORDER BY position");
    const Chargement c = charger(r, tPhysique, [&](int i) {
        tRef[i] = entierLu(r, i, 0);
        tPoids[i] = reelLu(r, i, 1);
        tVol[i] = reelLu(r, i, 2);
        tPrix[i] = reelLu(r, i, 3);
        return reelsFinis({tPoids[i], tVol[i], tPrix[i]});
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
        return reelsFinis({tCagnotte[i]});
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
        return true;
    });
    if (c.erreur != 0) erreur_ = messageDe(r, lien_);
    return c;
}

int Base::lireMotDePasse(std::string& chiffre, int& decalage) {
    const Resultat r = requete(lien_, "SELECT chiffre, decalage FROM mot_de_passe");
    if (!r.ok()) return erreur_ = messageDe(r, lien_), EIO;
    if (r.lignes() == 0) return ENOENT;
    chiffre = depuisHex(r.valeur(0, 0));
    decalage = entierLu(r, 0, 1);
    return 0;
}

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
    const std::string vider = std::string("DELETE FROM ") + table;
    const Resultat d = requete(lien, vider.c_str());
    if (!d.ok()) return erreur = messageDe(d, lien), false;
    const Resultat r = requete(lien, insertion, colonnes);
    if (!r.ok()) return erreur = messageDe(r, lien), false;
    return true;
}

bool remplacerArticles(Base::Lien* lien, const int tRef[], const float tPoids[], const float tVol[],
                       const float tPrix[], int n, bool arrondir, std::string& erreur) {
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

int Base::lireGeneration(long long& generation) {
    const Resultat r = requete(lien_, "SELECT generation FROM magasin_generation");
    if (!r.ok()) return erreur_ = messageDe(r, lien_), EIO;
    if (r.lignes() != 1) return erreur_ = "magasin_generation ne tient pas une ligne", EIO;
    generation = versEntier(r.valeur(0, 0));
    return 0;
}

int Base::enregistrerTables(const int tRef[], const float tPoids[], const float tVol[],
                            const float tPrix[], int tLogArticle,
                            const std::vector<OperationClient>& operations, const int tRefReduc[],
                            const int tReduc[], int tLogReduc, int tPhysique, long long& generation,
                            std::vector<int>& nonSupprimes) {
    // A figure that could not be read back is never stored.
    if (!finis(tPoids, tLogArticle) || !finis(tVol, tLogArticle) || !finis(tPrix, tLogArticle))
        return EINVAL;
    if (executer("BEGIN") != 0) return EIO;
    // Every other till waits for the commit, even to read the register: a kiosk claims its
    // number first and then reads, so a number admitted is one whose deletion has not
    // committed, and the claims checked below are all that were taken before that read.
    if (executer("LOCK TABLE clients IN ACCESS EXCLUSIVE MODE") != 0) return annuler();
    // The save is made only on the shop that the session loaded.
    const Resultat g = requete(
        lien_, "UPDATE magasin_generation SET generation = generation + 1 RETURNING generation");
    if (!g.ok()) return erreur_ = messageDe(g, lien_), annuler();
    if (g.lignes() != 1 || versEntier(g.valeur(0, 0)) != generation + 1) {
        annuler();
        return ESTALE;
    }
    const Colonne<int> tNumClient(tPhysique);
    const Colonne<float> tCagnotte(tPhysique);
    const Colonne<int> tSus(tPhysique);
    const Chargement clients = chargerClients(tNumClient, tCagnotte, tSus, tPhysique);
    if (clients.erreur != 0) return annuler();
    // What is past the rows loaded would be lost: the register is never replaced then.
    if (clients.illisible) {
        erreur_ =
            "valeur non finie dans la table clients, entrée " + std::to_string(clients.nombre + 1);
        return annuler();
    }
    if (clients.incomplet) {
        erreur_ = "plus de clients que le programme n'en tient";
        return annuler();
    }
    int tLogClient = clients.nombre;
    bool lu = true;
    const std::vector<int> avant = nonSupprimes;
    rejouerOperations(
        operations, tNumClient, tCagnotte, tSus, tLogClient, tPhysique,
        [&](int numero) {
            const int enVisite = tenueAilleurs(lien_, cle(espaceClient_, numero), erreur_);
            if (enVisite < 0) lu = false;
            return enVisite != 0;
        },
        nonSupprimes);
    if (!lu) {
        nonSupprimes = avant;
        return annuler();
    }
    if (!finis(tCagnotte, tLogClient)) {
        nonSupprimes = avant;
        annuler();
        return EINVAL;
    }
    const bool ecrit =
        remplacerArticles(lien_, tRef, tPoids, tVol, tPrix, tLogArticle, true, erreur_) &&
        remplacerClients(lien_, tNumClient, tCagnotte, tSus, tLogClient, true, erreur_) &&
        remplacerReduc(lien_, tRefReduc, tReduc, tLogReduc, erreur_) && valider() == 0;
    if (ecrit) return ++generation, 0;
    nonSupprimes = avant;
    return annuler();
}

namespace {

// An array of the sale's lines as the server reads it.
template <typename Champ>
std::string colonne(const Vente& vente, Champ champ) {
    std::string t = "{";
    for (std::size_t i = 0; i < vente.lignes.size(); ++i) {
        if (i > 0) t += ',';
        t += champ(vente.lignes[i]);
    }
    return t + "}";
}

void lirePassage(const Resultat& r, PassageBase& passage) {
    passage.issue = r.valeur(0, 0);
    passage.deduction = r.valeur(0, 1);
    passage.solde = r.nul(0, 2) ? 0 : reelLu(r, 0, 2);
    passage.enregistrement = r.valeur(0, 3);
}

}  // namespace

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
    erreur_ = messageDe(r, lien_);
    // The ledger's own refusals, and a balance that cannot be computed.
    if (r.etat() == "MGV01") return raison = erreur_, EBADMSG;
    if (r.etat() == "MGV02") return raison = erreur_, EPERM;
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
    Base temoin;
    if (!temoin.connecter(conninfo_)) return EIO;
    // The lost connection's server process may still be running the checkout: once it has
    // ended, the token tells what it did, for good.
    for (int essai = 0; pid != 0 && essai < 50; ++essai) {
        const Resultat v =
            requete(temoin.lien_, "SELECT EXISTS (SELECT 1 FROM pg_stat_activity WHERE pid = $1)",
                    {entier(pid)});
        if (!v.ok() || v.valeur(0, 0)[0] != 't') break;
        usleep(100 * 1000);
    }
    const Resultat r = requete(temoin.lien_, "SELECT * FROM magasin_issue_passage($1)", {jeton});
    if (!r.ok() || r.lignes() != 1 || r.nul(0, 0)) return EIO;
    lirePassage(r, passage);
    return 0;
}

int Base::valider() {
    const Resultat x = requete(lien_, "SELECT txid_current()");
    if (!x.ok()) return erreur_ = messageDe(x, lien_), annuler();
    const std::string transaction = x.valeur(0, 0);
    if (executer("COMMIT") == 0) return 0;
    if (!perdue()) return EIO;
    // The answer was lost, not necessarily the commit: a connection of its own asks, so that
    // this one stays lost and the next save takes its claim again. A transaction whose
    // connection just closed is still in progress for a moment, until its server process
    // sees the end of the connection and rolls it back.
    const std::string message = erreur_;
    Base temoin;
    int issue = COMMIT_INCERTAIN;
    const auto limite = std::chrono::steady_clock::now() + DUREE_CONNEXION_TEMOIN;
    bool joint = temoin.connecter(conninfo_, DELAI_TEMOIN);
    while (!joint && std::chrono::steady_clock::now() < limite) {
        usleep(4 * PAUSE_TEMOIN_US);
        joint = temoin.connecter(conninfo_, DELAI_TEMOIN);
    }
    if (joint) {
        for (int essai = 0; essai < ESSAIS_TEMOIN && issue == COMMIT_INCERTAIN; ++essai) {
            if (essai > 0) usleep(PAUSE_TEMOIN_US);
            const Resultat s = requete(temoin.lien_, "SELECT txid_status($1)", {transaction});
            if (!s.ok() || s.nul(0, 0)) break;
            if (std::strcmp(s.valeur(0, 0), "committed") == 0) issue = 0;
            if (std::strcmp(s.valeur(0, 0), "aborted") == 0) issue = EIO;
        }
    }
    erreur_ = message;
    return issue;
}

Reservation Base::reserverResponsable() {
    // A lock that only a role allowed to change the manager's tables may take (a kiosk's role
    // is refused by the server), held by a transaction that stays open on this connection,
    // so that the server drops it with the connection.
    if (executer("SET idle_in_transaction_session_timeout = 0; BEGIN") != 0)
        return Reservation::echec;
    const Resultat r = requete(lien_, "LOCK TABLE magasin_responsable IN EXCLUSIVE MODE NOWAIT");
    if (r.ok()) return Reservation::prise;
    const bool tenue = r.etat() == "55P03";  // lock_not_available: another session holds it
    erreur_ = messageDe(r, lien_);
    annuler();
    return tenue ? Reservation::tenue : Reservation::echec;
}

Reservation Base::reserverClient(int numClient) {
    const Resultat r =
        requete(lien_, "SELECT pg_try_advisory_lock($1)", {entier(cle(espaceClient_, numClient))});
    if (!r.ok()) return erreur_ = messageDe(r, lien_), Reservation::echec;
    return r.valeur(0, 0)[0] == 't' ? Reservation::prise : Reservation::tenue;
}

void Base::libererClient(int numClient) {
    const Resultat r =
        requete(lien_, "SELECT pg_advisory_unlock($1)", {entier(cle(espaceClient_, numClient))});
    (void)r;  // a lost connection has dropped the claim already
}

bool Base::clientEnVisite(int numClient) {
    return tenueAilleurs(lien_, cle(espaceClient_, numClient), erreur_) == 1;
}

int Base::lireVentes(std::vector<std::string>& lignes, std::string& cleVentes) {
    const Resultat r = requete(lien_, "SELECT ligne FROM ventes ORDER BY numero");
    if (!r.ok()) return erreur_ = messageDe(r, lien_), EIO;
    for (int i = 0; i < r.lignes(); ++i) lignes.emplace_back(r.valeur(i, 0));
    const Resultat c = requete(lien_, "SELECT cle FROM cle_ventes");
    if (!c.ok()) return erreur_ = messageDe(c, lien_), EIO;
    cleVentes = c.lignes() == 1 ? depuisHex(c.valeur(0, 0)) : std::string();
    return 0;
}

int Base::ouvrirVentes(std::string& cleVentes, bool& vide) {
    // One snapshot for every pass over the rows, as one commit left them.
    if (executer("BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY") != 0) return EIO;
    const Resultat c =
        requete(lien_, "SELECT (SELECT cle FROM cle_ventes), NOT EXISTS (SELECT 1 FROM ventes)");
    if (!c.ok()) return erreur_ = messageDe(c, lien_), annuler();
    cleVentes = c.nul(0, 0) ? std::string() : depuisHex(c.valeur(0, 0));
    vide = c.valeur(0, 1)[0] == 't';
    return 0;
}

int Base::parcourirVentes(const std::function<bool(std::string_view)>& lire) {
    if (executer("DECLARE lecture_ventes NO SCROLL CURSOR FOR SELECT ligne FROM ventes ORDER "
                 "BY numero") != 0)
        return EIO;
    // A batch is a few megabytes: the ledger's size never decides the memory used. The next
    // batch is asked for before this one is read, so that the server fetches it meanwhile;
    // each answer is waited for within the deadline.
    constexpr const char* LOT = "FETCH 20000 FROM lecture_ventes";
    if (!envoyer(lien_, LOT)) return echecConnexion(), EIO;
    for (bool suite = true;;) {
        const Resultat r(lien_->pq, reponse(lien_));
        if (!r.ok()) return erreur_ = messageDe(r, lien_), EIO;
        if (r.lignes() == 0 || !suite) break;
        if (!envoyer(lien_, LOT)) return echecConnexion(), EIO;
        for (int i = 0; i < r.lignes() && suite; ++i) suite = lire(r.valeur(i, 0));
    }
    return executer("CLOSE lecture_ventes");
}

void Base::fermerVentes() {
    executer("ROLLBACK");
}

int Base::verrouillerJournal(std::string& cleVentes, bool& vide) {
    // The key's row is the ledger's lock, as in the checkout's function: every append waits
    // for this transaction, and the rows read after it are the ledger's last.
    const Resultat c = requete(lien_, "SELECT cle FROM cle_ventes FOR UPDATE");
    if (!c.ok()) return erreur_ = messageDe(c, lien_), EIO;
    cleVentes = c.lignes() == 1 ? depuisHex(c.valeur(0, 0)) : std::string();
    const Resultat v = requete(lien_, "SELECT NOT EXISTS (SELECT 1 FROM ventes)");
    if (!v.ok()) return erreur_ = messageDe(v, lien_), EIO;
    vide = v.valeur(0, 0)[0] == 't';
    return 0;
}

int Base::lireLigneVentes(long long numero, std::string& ligne) {
    const Resultat r =
        requete(lien_, "SELECT ligne FROM ventes WHERE numero = $1", {entier(numero)});
    if (!r.ok()) return erreur_ = messageDe(r, lien_), EIO;
    if (r.lignes() == 0) return ENOENT;
    ligne = r.valeur(0, 0);
    return 0;
}

int Base::lireCagnotte(int numClient, int& position, float& cagnotte) {
    const Resultat r = requete(lien_,
                               "SELECT position, cagnotte FROM clients WHERE numero = $1 "
                               "ORDER BY position LIMIT 1 FOR UPDATE",
                               {entier(numClient)});
    if (!r.ok()) return erreur_ = messageDe(r, lien_), EIO;
    if (r.lignes() == 0) return ENOENT;
    position = static_cast<int>(versEntier(r.valeur(0, 0)));
    cagnotte = std::strtof(r.valeur(0, 1), nullptr);
    return 0;
}

int Base::ecrireCagnotte(int position, float cagnotte) {
    const Resultat r = requete(lien_, "UPDATE clients SET cagnotte = $1 WHERE position = $2",
                               {reel(commeEnregistre(cagnotte)), entier(position)});
    if (!r.ok()) return erreur_ = messageDe(r, lien_), EIO;
    return 0;
}

int Base::ajouterEnregistrement(const std::string& ligne) {
    const Resultat r = requete(
        lien_, "INSERT INTO ventes SELECT coalesce(max(numero), -1) + 1, $1 FROM ventes", {ligne});
    if (!r.ok()) return erreur_ = messageDe(r, lien_), EIO;
    return 0;
}

int Base::enregistrerTaux(int reference, int taux) {
    const Resultat r =
        taux == TAUX_INCONNU
            ? requete(lien_, "DELETE FROM tva WHERE reference = $1", {entier(reference)})
            : requete(lien_,
                      "INSERT INTO tva VALUES ($1, $2) ON CONFLICT (reference) DO UPDATE SET "
                      "taux = excluded.taux",
                      {entier(reference), entier(taux)});
    if (!r.ok()) return erreur_ = messageDe(r, lien_), EIO;
    return 0;
}

int Base::enregistrerLibelle(int reference, const std::string& libelle) {
    const Resultat r =
        libelle.empty()
            ? requete(lien_, "DELETE FROM libelles WHERE reference = $1", {entier(reference)})
            : requete(lien_,
                      "INSERT INTO libelles VALUES ($1, $2) ON CONFLICT (reference) DO UPDATE "
                      "SET libelle = excluded.libelle",
                      {entier(reference), libelle});
    if (!r.ok()) return erreur_ = messageDe(r, lien_), EIO;
    return 0;
}

int Base::lireFiches(std::map<int, int>& taux, std::map<int, std::string>& libelles) {
    // A base made before the tables is exported still, as a shop without them.
    const int presente = tablePresente(lien_, "tva", erreur_);
    if (presente < 0) return EIO;
    if (presente == 0) return 0;
    const Resultat t = requete(lien_, "SELECT reference, taux FROM tva");
    if (!t.ok()) return erreur_ = messageDe(t, lien_), EIO;
    for (int i = 0; i < t.lignes(); ++i)
        taux[static_cast<int>(versEntier(t.valeur(i, 0)))] =
            static_cast<int>(versEntier(t.valeur(i, 1)));
    const Resultat l = requete(lien_, "SELECT reference, libelle FROM libelles");
    if (!l.ok()) return erreur_ = messageDe(l, lien_), EIO;
    for (int i = 0; i < l.lignes(); ++i)
        libelles[static_cast<int>(versEntier(l.valeur(i, 0)))] = l.valeur(i, 1);
    return 0;
}

namespace {

// A shop's data folder as the file loaders see it: their paths are donnee/..., so they run
// from a scratch folder where donnee is a link to the folder imported.
class VueDossier {
   public:
    explicit VueDossier(const std::string& dossier) {
        char* cible = realpath(dossier.c_str(), nullptr);
        if (cible == nullptr) {
            erreur_ = errno;
            return;
        }
        const char* tmp = std::getenv("TMPDIR");
        std::string modele =
            std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/magasin-import-XXXXXX";
        retour_ = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (retour_ < 0 || mkdtemp(modele.data()) == nullptr) {
            erreur_ = errno;
            std::free(cible);
            return;
        }
        scratch_ = modele;
        lien_ = scratch_ + "/donnee";
        if (symlink(cible, lien_.c_str()) != 0 || chdir(scratch_.c_str()) != 0) erreur_ = errno;
        std::free(cible);
    }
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

// The shop of a data folder, read whole; its tables are made at the shop's capacity.
struct BoutiqueLue {
    void allouer(int tPhysique) {
        capacite = tPhysique;
        tRef = Colonne<int>(tPhysique);
        tPoids = Colonne<float>(tPhysique), tVol = Colonne<float>(tPhysique);
        tPrix = Colonne<float>(tPhysique);
        tNumClient = Colonne<int>(tPhysique), tSus = Colonne<int>(tPhysique);
        tCagnotte = Colonne<float>(tPhysique);
        tRefReduc = Colonne<int>(tPhysique), tReduc = Colonne<int>(tPhysique);
    }
    int capacite = 0;
    Colonne<int> tRef;
    Colonne<float> tPoids, tVol, tPrix;
    Colonne<int> tNumClient;
    Colonne<float> tCagnotte;
    Colonne<int> tSus;
    Colonne<int> tRefReduc, tReduc;
    int nArticles = 0, nClients = 0, nReduc = 0;
    bool motDePasse = false;
    std::string chiffre;
    int decalage = 0;
    std::vector<std::string> ventes;
    std::string cle;
    std::vector<Reglage> reglages;
    std::vector<CodeClient> codes;
    std::map<int, int> taux;
    std::map<int, std::string> libelles;
};

namespace {

// A table whose file is missing is empty, as at a session's start; one that could not be
// read to its end is refused, since importing part of it would lose the rest.
Import verifierTable(const Chargement& c, const char* fichier, int& nombre) {
    nombre = c.nombre;
    if (c.erreur == ENOENT) return {};
    if (c.erreur != 0) return {c.erreur, fichier};
    if (c.illisible || c.incomplet) return {EILSEQ, fichier};
    return {};
}

Import lireMotDePasseFichier(BoutiqueLue& d) {
    const int fd = ouvrirDonnee(FICHIER_MDP);
    if (fd < 0) return errno == ENOENT ? Import{} : Import{errno, FICHIER_MDP};
    Lecteur lecteur(fd);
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
    if (!contenu.empty() && contenu.back() != '\n') return {EILSEQ, FICHIER_VENTES};
    for (std::size_t debut = 0; debut < contenu.size();) {
        const std::size_t fin = contenu.find('\n', debut);
        d.ventes.push_back(contenu.substr(debut, fin - debut));
        debut = fin + 1;
    }
    for (std::size_t n = 1; n < d.ventes.size(); ++n)
        if (versEntier(d.ventes[n].c_str()) != static_cast<long long>(n))
            return {EILSEQ, FICHIER_VENTES};
    // Records without their key could never be checked nor chained to: the base would take
    // them and refuse every checkout after.
    const bool desEnregistrements = d.ventes.size() > 1;
    if (const int e = lireFichier(FICHIER_CLE_VENTES, d.cle);
        e != 0 && (e != ENOENT || desEnregistrements))
        return {e, FICHIER_CLE_VENTES};
    return {};
}

// The folder's data lock for the reading of a whole shop, as a session's start takes it.
class VerrouDossier {
   public:
    VerrouDossier() : erreur_(ouvrirDonnees()) {}
    ~VerrouDossier() { lacherDonnees(); }
    VerrouDossier(const VerrouDossier&) = delete;
    VerrouDossier& operator=(const VerrouDossier&) = delete;
    int erreur() const { return erreur_; }

   private:
    int erreur_;
};
// The settings, checked as a session checks them: a file a session would refuse is not
// imported.
Import lireReglagesFichier(BoutiqueLue& d) {
    std::string texte;
    if (const int e = lireFichier(FICHIER_REGLAGES, texte))
        return e == ENOENT ? Import{} : Import{e, FICHIER_REGLAGES};
    if (const FauteReglages faute = lirePaires(texte, d.reglages))
        return {EILSEQ, FICHIER_REGLAGES,
                "ligne " + std::to_string(faute.ligne) + " : " + faute.raison};
    return {};
}

// The clients' codes, as the tills read them: a file they would refuse is not imported.
Import lireCodesFichier(BoutiqueLue& d) {
    std::string texte;
    if (const int e = lireFichier(FICHIER_CODES, texte))
        return e == ENOENT ? Import{} : Import{e, FICHIER_CODES};
    return lireCodes(texte, d.codes) ? Import{} : Import{EILSEQ, FICHIER_CODES};
}

// The articles' rates and labels, as the tills read them: a table they would refuse is not
// imported.
Import lireFichesFichier(BoutiqueLue& d) {
    const auto lire = [](const char* fichier, const auto& lireTable) -> Import {
        std::string texte;
        if (const int e = lireFichier(fichier, texte); e != 0 && e != ENOENT) return {e, fichier};
        if (const FauteFiche faute = lireTable(texte))
            return {EILSEQ, fichier, "ligne " + std::to_string(faute.ligne) + " : " + faute.raison};
        return {};
    };
    Import i = lire(FICHIER_TVA, [&](std::string_view t) { return lireTableTaux(t, d.taux); });
    if (i.erreur == 0)
        i = lire(FICHIER_LIBELLES,
                 [&](std::string_view t) { return lireTableLibelles(t, d.libelles); });
    return i;
}

Import lireDossier(const std::string& dossier, BoutiqueLue& d) {
    const VueDossier vue(dossier);
    if (vue.erreur() != 0) return {vue.erreur(), dossier};
    // Read as a session reads it: no till saves meanwhile, and a save that a crash left half
    // done is completed first, so that no balance comes without its sale.
    const VerrouDossier verrou;
    if (verrou.erreur() != 0) return {verrou.erreur(), dossier};
    // The settings first: they give the capacity the tables are read with.
    Import i = lireReglagesFichier(d);
    if (i.erreur != 0) return i;
    d.allouer(reglagesDe(d.reglages).capacite);
    i = verifierTable(lireArticles(d.tRef, d.tPoids, d.tVol, d.tPrix, d.capacite), FICHIER_ARTICLES,
                      d.nArticles);
    if (i.erreur == 0)
        i = verifierTable(lireClients(d.tNumClient, d.tCagnotte, d.tSus, d.capacite),
                          FICHIER_CLIENTS, d.nClients);
    if (i.erreur == 0)
        i = verifierTable(lireReduc(d.tRefReduc, d.tReduc, d.capacite), FICHIER_REDUC, d.nReduc);
    if (i.erreur == 0) i = lireMotDePasseFichier(d);
    if (i.erreur == 0) i = lireVentesFichier(d);
    if (i.erreur == 0) i = lireCodesFichier(d);
    if (i.erreur == 0) i = lireFichesFichier(d);
    return i;
}

}  // namespace

namespace {

// A text as an element of an array literal: quoted, its quotes and backslashes escaped.
std::string elementTexte(const std::string& texte) {
    std::string e = "\"";
    for (const char c : texte) {
        if (c == '"' || c == '\\') e += '\\';
        e += c;
    }
    return e + '"';
}

// The articles' rates and labels of an import, one statement each.
bool insererFiches(Base::Lien* lien, const std::map<int, int>& taux,
                   const std::map<int, std::string>& libelles, std::string& erreur) {
    std::vector<int> refTaux, valeurs, refLibelles;
    std::string textes = "{";
    for (const auto& [reference, t] : taux) refTaux.push_back(reference), valeurs.push_back(t);
    for (const auto& [reference, libelle] : libelles) {
        if (!refLibelles.empty()) textes += ',';
        refLibelles.push_back(reference);
        textes += elementTexte(libelle);
    }
    textes += '}';
    const int nTaux = static_cast<int>(refTaux.size());
    const Resultat t =
        requete(lien, "INSERT INTO tva SELECT * FROM unnest($1::integer[], $2::integer[])",
                {tableauEntiers(refTaux.data(), nTaux), tableauEntiers(valeurs.data(), nTaux)});
    if (!t.ok()) return erreur = messageDe(t, lien), false;
    const Resultat l =
        requete(lien, "INSERT INTO libelles SELECT * FROM unnest($1::integer[], $2::text[])",
                {tableauEntiers(refLibelles.data(), static_cast<int>(refLibelles.size())), textes});
    if (!l.ok()) return erreur = messageDe(l, lien), false;
    return true;
}

}  // namespace

int Base::importer(const BoutiqueLue& d) {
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
    if (ecrireReglages(d.reglages) != 0) return annuler();
    for (const CodeClient& c : d.codes) {
        const Resultat r = requete(lien_, "INSERT INTO codes (numero, hache) VALUES ($1, $2)",
                                   {entier(c.numero), c.hache});
        if (!r.ok()) return erreur_ = messageDe(r, lien_), annuler();
    }
    if (!insererFiches(lien_, d.taux, d.libelles, erreur_)) return annuler();
    return executer("COMMIT");
}

Import importerDossier(Base& base, const std::string& dossier) {
    const auto d = std::make_unique<BoutiqueLue>();
    const Import lu = lireDossier(dossier, *d);
    if (lu.erreur != 0) return lu;
    return {base.importer(*d), ""};
}

namespace {

// The fewest decimals, two at least, that give x back when read: the base holds the figures
// an import kept as the files held them (8.905), which a copy must hold too.
int decimales(float x) {
    char texte[64];
    for (int d = 2; d < 9; ++d) {
        std::snprintf(texte, sizeof texte, "%.*f", d, static_cast<double>(x));
        if (std::strtof(texte, nullptr) == x) return d;
    }
    return 9;
}

// texteArticles and texteClients, the same lines with each figure as the base holds it.
int texteArticlesExact(const int tRef[], const float tPoids[], const float tVol[],
                       const float tPrix[], int n, std::string& contenu) {
    if (!finis(tPoids, n) || !finis(tVol, n) || !finis(tPrix, n)) return EINVAL;
    for (int i = 0; i < n; ++i)
        ajouterFormat(contenu, "\t %d\t  %.*f\t %.*f\t %.*f\n", tRef[i], decimales(tPoids[i]),
                      static_cast<double>(tPoids[i]), decimales(tVol[i]),
                      static_cast<double>(tVol[i]), decimales(tPrix[i]),
                      static_cast<double>(tPrix[i]));
    return 0;
}

int texteClientsExact(const int tNumClient[], const float tCagnotte[], const int tSus[], int n,
                      std::string& contenu) {
    if (!finis(tCagnotte, n)) return EINVAL;
    for (int i = 0; i < n; ++i)
        ajouterFormat(contenu, "%d %.*f %d\n", tNumClient[i], decimales(tCagnotte[i]),
                      static_cast<double>(tCagnotte[i]), tSus[i]);
    return 0;
}

// The base's shop as the files of a data folder hold it.
int fichiersDe(Base& base, BoutiqueLue& d, std::vector<FichierCopie>& fichiers) {
    // The settings first: they give the capacity the tables are read with.
    std::string reglages;
    const int lus = base.lireReglages(reglages);
    if (lus == EIO) return EIO;
    std::vector<Reglage> paires;
    if (lus == 0 && lirePaires(reglages, paires)) return EINVAL;
    d.allouer(reglagesDe(paires).capacite);
    const Chargement a = base.chargerArticles(d.tRef, d.tPoids, d.tVol, d.tPrix, d.capacite);
    const Chargement c = base.chargerClients(d.tNumClient, d.tCagnotte, d.tSus, d.capacite);
    const Chargement r = base.chargerReduc(d.tRefReduc, d.tReduc, d.capacite);
    if (a.erreur != 0 || c.erreur != 0 || r.erreur != 0) return EIO;
    // The files hold at most what the program loads: more could not be exported whole.
    if (a.incomplet || c.incomplet || r.incomplet) return EFBIG;
    const int mdp = base.lireMotDePasse(d.chiffre, d.decalage);
    if (mdp == EIO || base.lireVentes(d.ventes, d.cle) != 0) return EIO;
    const mode_t donnees = 0666 & ~masqueCourant();
    std::string articles, clients;
    if (texteArticlesExact(d.tRef, d.tPoids, d.tVol, d.tPrix, a.nombre, articles) != 0 ||
        texteClientsExact(d.tNumClient, d.tCagnotte, d.tSus, c.nombre, clients) != 0)
        return EINVAL;
    fichiers = {{"articles.txt", articles, donnees},
                {"client.txt", clients, donnees},
                {"promotion.txt", texteReduc(d.tRefReduc, d.tReduc, r.nombre), donnees}};
    if (mdp == 0) fichiers.push_back({"mdp.txt", texteMotDePasse(d.chiffre, d.decalage), 0600});
    if (!d.ventes.empty()) {
        std::string ventes;
        for (const std::string& ligne : d.ventes) ventes += ligne + '\n';
        fichiers.push_back({"ventes.txt", ventes, donnees});
    }
    if (!d.cle.empty()) fichiers.push_back({"cle-ventes", d.cle, 0600});
    if (lus == 0) fichiers.push_back({"boutique.txt", reglages, donnees});
    std::vector<CodeClient> codes;
    if (base.lireCodes(codes) != 0) return EIO;
    if (!codes.empty()) fichiers.push_back({"codes.txt", texteCodes(codes), 0600});
    if (base.lireFiches(d.taux, d.libelles) != 0) return EIO;
    if (!d.taux.empty()) fichiers.push_back({"tva.txt", texteTableTaux(d.taux), donnees});
    if (!d.libelles.empty())
        fichiers.push_back({"libelles.txt", texteTableLibelles(d.libelles), donnees});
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
        base.executer("ROLLBACK");
        return lu;
    }
    if (base.executer("COMMIT") != 0) return EIO;
    // A new folder is made for the copy; an existing one receives donnee/ beside its files.
    if (mkdir(dossier.c_str(), 0777) != 0 && errno != EEXIST) return errno;
    return ecrireDossier(dossier, DOSSIER_DONNEES, fichiers, 0777 & ~masqueCourant());
}
