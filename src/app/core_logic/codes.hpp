#pragma once

#include <ctime>
#include <string>
#include <string_view>
#include <vector>

/// Client codes: a client may have one (4 to 8 digits), without which its number alone
/// opens its visit. A code is kept only as a salted slow hash (libxcrypt's crypt, yescrypt),
/// as /etc/shadow keeps passwords: donnee/codes.txt on files, `numero<TAB>hash` per line,
/// private; on a base a table the kiosks read only through two functions. After
/// ESSAIS_CODE wrong codes in a row a number is refused for BLOCAGE_CODE_S seconds on every
/// till; the attempts are counted where every till sees them (donnee/.essais-codes, or the
/// base's row), under the data lock or the row's lock, so that two tills racing on one number
/// count every attempt.
inline constexpr int ESSAIS_CODE = 3;
inline constexpr int BLOCAGE_CODE_S = 300;

/// 4 to 8 digits.
bool codeAdmis(std::string_view code);
/// A new hash of code, its salt drawn at random: 0, or the errno of the failure.
int hacherCode(const std::string& code, std::string& hache);
/// The setting of a stored hash (method, cost and salt): what a till needs to hash a code
/// typed the same way, and nothing that tells the code.
std::string reglageDuHache(const std::string& hache);
/// The hash of code under reglage: empty when it cannot be made.
std::string hacherSelon(const std::string& code, const std::string& reglage);
/// True when a and b hold the same bytes, in a time that does not tell where they differ.
bool memesOctets(std::string_view a, std::string_view b);

struct CodeClient {
    int numero;
    std::string hache;
};
/// The text of codes.txt.
std::string texteCodes(const std::vector<CodeClient>& codes);
/// Reads codes.txt: false when a line is not `numero<TAB>hash`.
bool lireCodes(std::string_view texte, std::vector<CodeClient>& codes);

/// A number's attempts, as every till sees them.
struct EssaisCode {
    int numero;
    int echecs = 0;              ///< wrong codes in a row
    long long bloqueJusqua = 0;  ///< refused until then (seconds since the epoch)
};
enum class IssueCode { accepte, refuse, bloque, echec };
/// Whether numero is refused at maintenant.
bool codeBloque(const EssaisCode& essais, std::time_t maintenant);
/// Counts one attempt (correct: the code typed was right) at maintenant: accepte resets the
/// count, the ESSAIS_CODE-th refus in a row blocks the number; a blocked number is bloque,
/// and the attempt is not counted.
IssueCode compterEssai(EssaisCode& essais, bool correct, std::time_t maintenant);
/// The text of .essais-codes, and its reading (false on a malformed line).
std::string texteEssais(const std::vector<EssaisCode>& essais);
bool lireEssais(std::string_view texte, std::vector<EssaisCode>& essais);
