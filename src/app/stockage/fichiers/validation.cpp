/*
 * Drives one save through its states: each step asserts the state it needs, delegates to the lock
 * or the transaction, and records the outcome. A failed lock or commit leaves terminer as the only
 * call allowed. The destructor runs it if the caller has not, so early returns still release the
 * lock.
 */
#include "validation.hpp"

#include <cassert>

void EtatValidation::passer(Etat attendu, Etat suivant) {
    exiger(attendu);
    etat_ = suivant;
}

void EtatValidation::exiger([[maybe_unused]] Etat attendu) const {
    assert(etat_ == attendu && "call not allowed in this state of the commit scope");
}

Validation::~Validation() {
    if (etat_.etat() != EtatValidation::Etat::terminee) terminer();
}

int Validation::verrouiller() {
    etat_.exiger(EtatValidation::Etat::libre);
    // The lock can stay held even when erreur() is nonzero, if completing a recorded commit
    // failed; terminer then releases it.
    verrou_.emplace();
    const int erreur = verrou_->erreur();
    etat_.passer(EtatValidation::Etat::libre,
                 erreur == 0 ? EtatValidation::Etat::tenue : EtatValidation::Etat::echouee);
    return erreur;
}

Transaction& Validation::transaction() {
    etat_.exiger(EtatValidation::Etat::tenue);
    return transaction_;
}

Echec Validation::echec(int erreur, TableEnCause table) const {
    etat_.exiger(EtatValidation::Etat::tenue);
    Echec echec{erreur, table, {}};
    if (erreur == LIEN_REFUSE && !transaction_.lienRefuse().empty())
        echec.texte = ligneLienRefuse(transaction_.lienRefuse());
    return echec;
}

Echec Validation::valider() {
    etat_.exiger(EtatValidation::Etat::tenue);
    const Echec echec = transaction_.valider();
    etat_.passer(EtatValidation::Etat::tenue,
                 echec ? EtatValidation::Etat::refusee : EtatValidation::Etat::validee);
    return echec;
}

const std::vector<std::string>& Validation::copies() const {
    etat_.exiger(EtatValidation::Etat::validee);
    return transaction_.copies();
}

void Validation::terminer() {
    assert(etat_.etat() != EtatValidation::Etat::terminee && "the commit scope ended twice");
    // Set first, so the destructor will not end the scope again.
    etat_.terminer();
    transaction_.abandonner();
    // Does nothing if verrouiller was never called.
    verrou_.reset();
    transaction_.synchroniser();
}
