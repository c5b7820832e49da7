#pragma once

// Commit scope: one save of the store, from taking the data lock to what follows its release.
//
// What it is for
// --------------
// A save reads what it merges into, stages its files and commits them under the exclusive
// data lock, and nothing may wait on the disk or on a terminal while that lock is held: the
// rename of a one-file commit is made durable only after the release, and the standard
// streams are held back until then. The order of these steps is the object's, not its
// caller's: it owns the lock, the staged files and what comes after the release, and its
// end (terminer, or the destructor) runs them in that order whatever the caller did before.
//
// What a reader is guaranteed
// ---------------------------
// Another session never sees part of a commit: it takes the same lock to load, and a commit
// interrupted past its commit point is completed by whoever takes the lock next (see
// fichier.hpp). While the scope is tenue, no other session loads or saves; once it is
// terminee, what valider committed is in place, and durable unless a line on the error
// stream said it may not be yet.
//
// The calling sequence
// --------------------
//     Validation validation;                           // libre
//     if (const int e = validation.verrouiller())      // tenue, or echouee
//         return ...;                                  //   (e: why the lock failed)
//     ... loads under the lock ...
//     if (const int e = validation.transaction().preparer(...))
//         return validation.echec(e, table);           // nothing is replaced
//     if (const Echec echec = validation.valider())    // validee, or refusee
//         return echec;                                //   (refusee: nothing replaced)
//     copies = validation.copies();
//     // end of the scope (or validation.terminer()): terminee
//
// States, and the calls allowed in each (checked by assertions in debug builds):
//
//     libre      verrouiller() -> tenue | echouee
//     tenue      transaction(), echec(), valider() -> validee | refusee
//     validee    copies()
//     refusee    -
//     echouee    -
//     every one  terminer() -> terminee: the staged files not committed are dropped, the lock
//                is released, the held-back output written, then the commit made durable
//     terminee   (only the destructor, which does nothing more)
//
// Another store (a database server) takes the same shape: verrouiller opens its transaction,
// valider commits it, terminer ends it. EtatValidation is the state machine both can share.

#include <optional>
#include <string>
#include <vector>

#include "fichier.hpp"
#include "verrou.hpp"

/// The states of a commit scope, and the checks of its calls.
class EtatValidation {
   public:
    enum class Etat { libre, tenue, validee, refusee, echouee, terminee };
    Etat etat() const { return etat_; }
    /// Asserts (in debug builds) that the scope is in attendu, then moves it to suivant.
    void passer(Etat attendu, Etat suivant);
    /// Asserts (in debug builds) that the scope is in attendu.
    void exiger(Etat attendu) const;
    /// Moves any state to terminee.
    void terminer() { etat_ = Etat::terminee; }

   private:
    Etat etat_ = Etat::libre;
};

/// A commit scope on the files of donnee/.
class Validation {
   public:
    Validation() = default;
    Validation(const Validation&) = delete;
    Validation& operator=(const Validation&) = delete;
    /// terminer(), if not done yet.
    ~Validation();

    /// libre -> tenue: takes the exclusive data lock and completes a recorded commit. Returns
    /// 0, or the errno of the failure (-> echouee; nothing may be loaded).
    int verrouiller();
    /// tenue: the commit to stage the files in.
    Transaction& transaction();
    /// tenue: how a staging that returned erreur fails, table being the one it concerns
    /// (and the store's own line for a refused link).
    Echec echec(int erreur, TableEnCause table) const;
    /// tenue -> validee, or refusee when it fails before the commit point (nothing replaced).
    Echec valider();
    /// validee: the paths whose former content the commit kept as .bak.
    const std::vector<std::string>& copies() const;
    /// Any state -> terminee: drops what was staged and not committed, releases the lock
    /// (which writes the output held back meanwhile), then flushes what the commit left to
    /// flush.
    void terminer();

   private:
    EtatValidation etat_;
    std::optional<VerrouDonnees> verrou_;
    Transaction transaction_;
};
