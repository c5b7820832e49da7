/*
 * Holds the SQL text that installs a database-side checkout, and two texts that clear away what an
 * older installation left. In magasin_passer_en_caisse the client's row is locked first, then the
 * key's row, and the cart's field is built between the two so the ledger stays locked briefly. The
 * last record is checked against the one before it, and its number, grand total, fingerprint and
 * last closed day feed the new one. The token goes in last: as the primary key of passages, a
 * token already taken by magasin_issue_passage makes that insert fail and rolls back the balance
 * and the record with it.
 */
#pragma once

// The checkout's save on a base, as functions of the base itself: the server locks the
// client's row, merges the balance, and numbers, chains and inserts the sale's record, in one
// statement, so that a kiosk holds no lock between two round trips and never needs the
// ledger's key. It is the one place besides ventes.cpp that builds a record: each function
// here has its twin there (named in its comment), and the unit tests check that both give the
// same records and fingerprints byte for byte.
//
// The schema's additions of this version, created by a new shop (initialiser, importer) and
// by initialiser --mettre-a-jour, in one transaction with the rest. SCHEMA_BOUTIQUE and
// SCHEMA_EXTENSION are replaced by the shop's schema and pgcrypto's before the text is sent.
//
// Figures travel as `real` (the till's floats, exactly) and are turned into cents here as
// printf's %.2f does: ties to even on the float's exact value. The functions run as their
// owner, the manager's role; a kiosk's role gets EXECUTE on the two entry points only.

inline constexpr const char* SQL_CAISSE = R"sql(
-- What each checkout gave, by the till's token, so that a till whose answer was lost asks
-- what became of it (magasin_issue_passage) instead of guessing.
CREATE TABLE IF NOT EXISTS passages (
    jeton text PRIMARY KEY,
    moment timestamptz NOT NULL DEFAULT now(),
    issue text NOT NULL, deduction text NOT NULL, solde real, enregistrement text NOT NULL);
CREATE INDEX IF NOT EXISTS passages_moment ON passages (moment);

-- The small functions below are PL/pgSQL, not SQL: their expressions are planned once per
-- session, where a SQL function that cannot be inlined is planned at every call.

-- centimesAffiches: x as %.2f prints it, in cents; NULL when a record cannot hold it. The
-- float's value goes through float8 (exact) and numeric (15 digits: enough to tell a float
-- from the nearest tie, which is never closer than 3e-10 of it).
CREATE OR REPLACE FUNCTION magasin_centimes(x real) RETURNS bigint
LANGUAGE plpgsql IMMUTABLE STRICT AS $$
DECLARE
    c numeric;
    f numeric;
BEGIN
    IF x = 'NaN'::real OR abs(x::float8) >= 1e13 THEN RETURN NULL; END IF;
    c := x::float8::numeric * 100;
    f := floor(c);
    RETURN CASE WHEN c - f > 0.5 OR (c - f = 0.5 AND mod(f, 2) <> 0) THEN f + 1 ELSE f END;
END
$$;

-- commeEnregistre: the float a file's next load gives back after a save wrote x.
CREATE OR REPLACE FUNCTION magasin_reel(c bigint) RETURNS real
LANGUAGE plpgsql IMMUTABLE STRICT AS $$ BEGIN RETURN (c::numeric / 100)::real; END $$;

-- ajouterEuros: -12.05.
CREATE OR REPLACE FUNCTION magasin_euros(c bigint) RETURNS text
LANGUAGE plpgsql IMMUTABLE STRICT AS $$
BEGIN
    RETURN CASE WHEN c < 0 THEN '-' ELSE '' END || (abs(c) / 100)::text || '.'
           || lpad((abs(c) % 100)::text, 2, '0');
END
$$;

-- lireCentimes: '-12.05' -> -1205; NULL when it is no figure of a record.
CREATE OR REPLACE FUNCTION magasin_lire_centimes(s text) RETURNS bigint
LANGUAGE plpgsql IMMUTABLE STRICT AS $$
BEGIN
    IF s !~ '^-?[0-9]{1,13}\.[0-9]{2}$' THEN RETURN NULL; END IF;
    RETURN replace(s, '.', '')::bigint;
END
$$;

-- lireEntier: a decimal integer that fits 64 bits, or NULL.
CREATE OR REPLACE FUNCTION magasin_lire_entier(s text) RETURNS bigint
LANGUAGE plpgsql IMMUTABLE STRICT AS $$
BEGIN
    IF s !~ '^-?[0-9]+$' OR s::numeric NOT BETWEEN -9223372036854775808 AND 9223372036854775807
    THEN RETURN NULL; END IF;
    RETURN s::numeric::bigint;
END
$$;

-- arrondiPres: the float sums of a checkout are off by a rounding per operation at most.
CREATE OR REPLACE FUNCTION magasin_arrondi_pres(affiche bigint, exact numeric, operations bigint)
RETURNS boolean LANGUAGE plpgsql IMMUTABLE STRICT AS $$
BEGIN
    RETURN abs(affiche - exact) <= operations + 1
           + floor(abs(exact) / 4194304) * (operations + 1);
END
$$;

-- lireTaux, for the shop's setting: '5.5' -> 550; NULL when it is no rate.
CREATE OR REPLACE FUNCTION magasin_lire_taux(s text) RETURNS integer
LANGUAGE plpgsql IMMUTABLE STRICT AS $$
BEGIN
    IF s !~ '^[0-9]{1,6}(\.[0-9]{1,2})?$' OR s::numeric >= 100 THEN RETURN NULL; END IF;
    RETURN (s::numeric * 100)::integer;
END
$$;

-- texteTaux: 550 -> '5.5', 2000 -> '20', 825 -> '8.25'.
CREATE OR REPLACE FUNCTION magasin_texte_taux(t integer) RETURNS text
LANGUAGE plpgsql IMMUTABLE STRICT AS $$
BEGIN
    RETURN (t / 100)::text || CASE WHEN t % 100 = 0 THEN ''
                                   WHEN t % 10 = 0 THEN '.' || (t % 100 / 10)::text
                                   ELSE '.' || lpad((t % 100)::text, 2, '0') END;
END
$$;

-- libelleEnregistre: a label's ':', ',', tab, '%', CR and LF as %3A %2C %09 %25 %0D %0A.
CREATE OR REPLACE FUNCTION magasin_libelle_enregistre(s text) RETURNS text
LANGUAGE plpgsql IMMUTABLE STRICT AS $$
BEGIN
    RETURN replace(replace(replace(replace(replace(replace(s, '%', '%25'), ':', '%3A'),
                   ',', '%2C'), E'\t', '%09'), E'\r', '%0D'), E'\n', '%0A');
END
$$;

-- periodeValide: a day, a month or a year of the calendar (AAAA-MM-JJ, AAAA-MM, AAAA).
CREATE OR REPLACE FUNCTION magasin_periode_valide(p text) RETURNS boolean
LANGUAGE plpgsql IMMUTABLE STRICT AS $$
DECLARE
    annee integer;
    jours integer;
BEGIN
    IF p !~ '^[0-9]{4}(-(0[1-9]|1[0-2])(-(0[1-9]|[12][0-9]|3[01]))?)?$' THEN RETURN false; END IF;
    IF length(p) < 10 THEN RETURN true; END IF;
    annee := left(p, 4)::integer;
    jours := CASE substr(p, 6, 2)
        WHEN '02' THEN CASE WHEN annee % 4 = 0 AND (annee % 100 <> 0 OR annee % 400 = 0)
                            THEN 29 ELSE 28 END
        WHEN '04' THEN 30 WHEN '06' THEN 30 WHEN '09' THEN 30 WHEN '11' THEN 30
        ELSE 31 END;
    RETURN substr(p, 9, 2)::integer <= jours;
END
$$;

-- The last day closed once the record of nature and cloture field cloture is in the ledger:
-- a day's closure closes its day, any other record leaves the mark as it found it.
CREATE OR REPLACE FUNCTION magasin_filigrane_apres(nature text, cloture text) RETURNS text
LANGUAGE plpgsql IMMUTABLE AS $$
BEGIN
    RETURN CASE WHEN nature ~ '^cloture:[0-9]{4}-[0-9]{2}-[0-9]{2}$' THEN substr(nature, 9)
                ELSE cloture END;
END
$$;

-- lireEnregistrement: what is wrong with the record ligne of a ledger of that format (NULL:
-- it parses), and its figures in cents; somme is the sum of its lines' amounts, n their
-- count (a closure's detail holds no lines); cloture NULL for '-' and in the first format.
CREATE OR REPLACE FUNCTION magasin_lire_enregistrement(ligne text, voulu integer,
    OUT faute text, OUT format integer, OUT numero bigint, OUT nature text, OUT total bigint,
    OUT deduit bigint, OUT reste bigint, OUT cumul bigint, OUT cloture text,
    OUT somme numeric, OUT n bigint, OUT empreinte text)
LANGUAGE plpgsql IMMUTABLE AS $$
DECLARE
    champs text[];
    partie text;
    morceaux text[];
    -- Where each field is in a record of its format.
    nombre integer;
    decalage integer;
    parties integer;
    fermeture boolean;
BEGIN
    IF ligne = '' THEN faute := 'ligne vide'; RETURN; END IF;
    champs := string_to_array(ligne, E'\t');
    format := voulu;
    IF format = 0 THEN
        -- The format its number of fields says.
        IF cardinality(champs) < 11 THEN faute := 'champs manquants'; RETURN; END IF;
        IF cardinality(champs) > 14 THEN faute := 'champs en trop'; RETURN; END IF;
        IF cardinality(champs) NOT IN (11, 14) THEN
            faute := 'nombre de champs inconnu'; RETURN;
        END IF;
        format := CASE cardinality(champs) WHEN 11 THEN 1 ELSE 2 END;
    END IF;
    nombre := CASE WHEN format = 1 THEN 11 ELSE 14 END;
    decalage := CASE WHEN format = 1 THEN 0 ELSE 1 END;
    parties := CASE WHEN format = 1 THEN 4 ELSE 6 END;
    IF cardinality(champs) > nombre THEN faute := 'champs en trop'; RETURN; END IF;
    IF cardinality(champs) < nombre THEN faute := 'champs manquants'; RETURN; END IF;
    numero := magasin_lire_entier(champs[1]);
    IF numero IS NULL THEN faute := 'numéro de vente illisible'; RETURN; END IF;
    nature := CASE WHEN format = 1 THEN 'vente' ELSE champs[2] END;
    IF nature !~ '^(vente|avoir:[1-9][0-9]{0,17}|cloture:.*)$'
       OR (nature LIKE 'cloture:%' AND NOT magasin_periode_valide(substr(nature, 9))) THEN
        faute := 'nature illisible'; RETURN;
    END IF;
    fermeture := nature LIKE 'cloture:%';
    IF champs[2 + decalage]
       !~ '^[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}[-+][0-9]{2}:[0-9]{2}$'
    THEN faute := 'date illisible'; RETURN; END IF;
    IF champs[3 + decalage] !~ '^[A-Za-z0-9._-]{1,64}$' THEN
        faute := 'poste illisible'; RETURN;
    END IF;
    IF NOT (fermeture AND champs[4 + decalage] = '-')
       AND (magasin_lire_entier(champs[4 + decalage]) IS NULL
            OR magasin_lire_entier(champs[4 + decalage]) NOT BETWEEN -2147483648 AND 2147483647)
    THEN
        faute := 'numéro de client illisible'; RETURN;
    END IF;
    total := magasin_lire_centimes(champs[5 + decalage]);
    deduit := magasin_lire_centimes(champs[6 + decalage]);
    reste := magasin_lire_centimes(champs[7 + decalage]);
    cumul := magasin_lire_centimes(champs[9 + 2 * decalage]);
    IF total IS NULL OR deduit IS NULL OR reste IS NULL OR cumul IS NULL
       OR (format = 2 AND magasin_lire_centimes(champs[9]) IS NULL)
       OR (champs[8 + 2 * decalage] <> '-'
           AND magasin_lire_centimes(champs[8 + 2 * decalage]) IS NULL) THEN
        faute := 'montant illisible'; RETURN;
    END IF;
    IF format = 2 THEN
        IF champs[12] <> '-'
           AND (length(champs[12]) <> 10 OR NOT magasin_periode_valide(champs[12])) THEN
            faute := 'journée clôturée illisible'; RETURN;
        END IF;
        cloture := nullif(champs[12], '-');
    END IF;
    somme := 0;
    n := 0;
    IF champs[nombre - 1] <> '-' AND NOT fermeture THEN
        FOREACH partie IN ARRAY string_to_array(champs[nombre - 1], ',') LOOP
            morceaux := string_to_array(partie, ':');
            IF cardinality(morceaux) <> parties OR magasin_lire_entier(morceaux[1]) IS NULL
               OR magasin_lire_entier(morceaux[1]) NOT BETWEEN -2147483648 AND 2147483647
               OR magasin_lire_entier(morceaux[2]) IS NULL
               OR magasin_lire_centimes(morceaux[3]) IS NULL
               OR magasin_lire_centimes(morceaux[4]) IS NULL THEN
                faute := 'ligne de panier illisible'; RETURN;
            END IF;
            -- The rate as texteTaux writes it; the label as libelleEnregistre does.
            IF parties = 6 AND magasin_texte_taux(magasin_lire_taux(morceaux[5]))
                               IS DISTINCT FROM morceaux[5] THEN
                faute := 'taux de TVA illisible'; RETURN;
            END IF;
            IF parties = 6 AND (morceaux[6] = '' OR morceaux[6] ~ E'\r'
                                OR morceaux[6] ~ '%(?![0-9A-F]{2})') THEN
                faute := 'libellé illisible'; RETURN;
            END IF;
            somme := somme + magasin_lire_centimes(morceaux[4]);
            n := n + 1;
        END LOOP;
        IF n = 0 THEN faute := 'ligne de panier illisible'; RETURN; END IF;
    END IF;
    IF champs[nombre] !~ '^[0-9a-f]{64}$' THEN faute := 'empreinte illisible'; RETURN; END IF;
    empreinte := champs[nombre];
END
$$;

-- verifierSuite: what is wrong with the record ligne when it must be number numero, follow
-- the fingerprint precedente and the grand total cumul_avant, and hold the last day closed
-- filigrane_avant; NULL when it does. Its cumul, fingerprint and the last day closed after
-- it are set for the next one.
CREATE OR REPLACE FUNCTION magasin_verifier_suite(ligne text, format integer, numero bigint,
                                       cumul_avant bigint, precedente text,
                                       filigrane_avant text, cle bytea,
                                       OUT faute text, OUT cumul bigint, OUT empreinte text,
                                       OUT filigrane text)
LANGUAGE plpgsql IMMUTABLE AS $$
DECLARE
    e record;
    fermeture boolean;
BEGIN
    SELECT * INTO e FROM magasin_lire_enregistrement(ligne, format);
    fermeture := e.nature LIKE 'cloture:%';
    faute := CASE
        WHEN e.faute IS NOT NULL THEN e.faute
        WHEN e.numero <> numero THEN 'numéro de vente hors de la suite'
        WHEN encode(hmac(convert_to(precedente || left(ligne, -65), 'UTF8'), cle, 'sha256'),
                    'hex') <> e.empreinte THEN 'empreinte fausse'
        WHEN NOT fermeture AND NOT magasin_arrondi_pres(e.total, e.somme, e.n)
            THEN 'total différent de la somme des lignes'
        WHEN e.reste <> e.total - e.deduit THEN 'reste à payer faux'
        WHEN e.cumul <> cumul_avant + CASE WHEN fermeture THEN 0 ELSE e.total END
            THEN 'total cumulé faux'
        WHEN e.cloture IS DISTINCT FROM filigrane_avant
            THEN 'dernière journée clôturée fausse' END;
    IF faute IS NULL THEN
        cumul := e.cumul;
        empreinte := e.empreinte;
        filigrane := magasin_filigrane_apres(e.nature, e.cloture);
    END IF;
END
$$;

-- reglerVisite: what the save makes of the visit's deduction and balance, given the entry
-- found under the row lock, and the balance credit the visit gave (in cents). Figures are
-- the till's floats; deduit is whole cents already.
CREATE OR REPLACE FUNCTION magasin_regler_visite(trouvee real, suspendu integer, chargee real,
                                      finale real, deduit real,
                                      OUT deduction text, OUT solde real, OUT credit bigint)
LANGUAGE plpgsql IMMUTABLE AS $$
DECLARE
    d bigint := magasin_centimes(deduit);
    f bigint := magasin_centimes(finale);
    visee real := finale;
    fusion real;
BEGIN
    credit := magasin_centimes(finale) + magasin_centimes(deduit) - magasin_centimes(chargee);
    IF magasin_centimes(trouvee) IS NULL OR credit IS NULL THEN
        RAISE EXCEPTION 'cagnotte illisible' USING ERRCODE = 'MGC01';
    END IF;
    deduction := CASE WHEN suspendu = 1 AND d <> 0 THEN 'suspendue'
                      WHEN d > 0 AND d > magasin_centimes(trouvee) + credit
                          THEN 'cagnotteChangee'
                      ELSE 'appliquee' END;
    -- Not applied, the deduction is given back: the credit alone is merged.
    IF deduction <> 'appliquee' THEN visee := magasin_reel(f + d); END IF;
    -- fusionnerCagnotte, in single precision as the till computes.
    fusion := CASE WHEN trouvee = chargee THEN visee ELSE trouvee + (visee - chargee) END;
    IF magasin_centimes(fusion) IS NULL THEN
        RAISE EXCEPTION 'cagnotte illisible' USING ERRCODE = 'MGC01';
    END IF;
    solde := magasin_reel(greatest(magasin_centimes(fusion), 0));
END
$$;

-- texteVente, its cart: the lines' field ('-' for none), the sum of their amounts in cents
-- and their count; texte NULL when a figure cannot be recorded. In the second format each
-- line also gives its rate and its label as recorded (taux, libelles).
CREATE OR REPLACE FUNCTION magasin_lignes_vente(format integer, refs integer[],
                                     quantites integer[], prix real[], montants real[],
                                     taux integer[], libelles text[],
                                     OUT texte text, OUT somme numeric, OUT n bigint)
LANGUAGE plpgsql IMMUTABLE AS $$
DECLARE
    lisibles boolean;
BEGIN
    SELECT string_agg(r::text || ':' || q::text || ':' || magasin_euros(magasin_centimes(p))
                      || ':' || magasin_euros(magasin_centimes(m))
                      || CASE WHEN format = 1 THEN ''
                              ELSE ':' || magasin_texte_taux(t) || ':' || l END,
                      ',' ORDER BY k),
           sum(magasin_centimes(m)), count(*),
           bool_and(magasin_centimes(p) IS NOT NULL AND magasin_centimes(m) IS NOT NULL
                    AND (format = 1 OR (t IS NOT NULL AND l IS NOT NULL)))
      INTO texte, somme, n, lisibles
      FROM unnest(refs, quantites, prix, montants, taux, libelles)
           WITH ORDINALITY AS u(r, q, p, m, t, l, k);
    IF n = 0 THEN texte := '-'; somme := 0; END IF;
    IF NOT lisibles THEN texte := NULL; END IF;
END
$$;

-- texteVente: the record's first fields (all but the fingerprint) in the ledger's format,
-- given its cart's field, or NULL when a figure cannot be recorded; cumul the grand total
-- with it. credit and cloture (NULL: none) are the second format's.
CREATE OR REPLACE FUNCTION magasin_texte_vente(format integer, numero bigint, horodatage text,
                                    poste text, client integer, total real, deduit real,
                                    sans_compte boolean, cagnotte real, credit bigint,
                                    cumul_avant bigint, cloture text, lignes text,
                                    OUT texte text, OUT cumul bigint)
LANGUAGE plpgsql IMMUTABLE AS $$
DECLARE
    t bigint := magasin_centimes(total);
    d bigint := magasin_centimes(deduit);
    c bigint := CASE WHEN sans_compte THEN 0 ELSE magasin_centimes(cagnotte) END;
BEGIN
    cumul := cumul_avant + t;
    IF t IS NULL OR d IS NULL OR c IS NULL OR lignes IS NULL OR credit IS NULL
       OR abs(t - d) >= 1000000000000000 OR abs(cumul) >= 1000000000000000
       OR abs(credit) >= 1000000000000000 THEN
        cumul := NULL; RETURN;
    END IF;
    texte := numero::text || CASE WHEN format = 1 THEN '' ELSE E'\tvente' END
             || E'\t' || horodatage || E'\t' || poste || E'\t' || client::text
             || E'\t' || magasin_euros(t) || E'\t' || magasin_euros(d)
             || E'\t' || magasin_euros(t - d)
             || CASE WHEN format = 1 THEN '' ELSE E'\t' || magasin_euros(credit) END
             || E'\t' || CASE WHEN sans_compte THEN '-' ELSE magasin_euros(c) END
             || E'\t' || magasin_euros(cumul)
             || CASE WHEN format = 1 THEN '' ELSE E'\t' || coalesce(cloture, '-') END
             || E'\t' || lignes;
END
$$;

-- The checkout's save (DepotBase::enregistrerVisite): one call, one transaction.
CREATE OR REPLACE FUNCTION magasin_passer_en_caisse(
    p_jeton text, p_client integer, p_chargee real, p_finale real, p_deduit real,
    p_total real, p_refs integer[], p_quantites integer[], p_prix real[], p_montants real[],
    p_date text, p_poste text,
    OUT issue text, OUT deduction text, OUT solde real, OUT enregistrement text)
LANGUAGE plpgsql VOLATILE SECURITY DEFINER SET search_path = SCHEMA_BOUTIQUE, SCHEMA_EXTENSION, pg_temp
AS $$
DECLARE
    v_position integer;
    v_trouvee real;
    v_suspendu integer;
    v_deduit real := p_deduit;
    v_credit bigint := 0;
    v_cle bytea;
    v_derniere record;
    v_avant record;
    v_numero bigint := 1;
    v_ligne_numero bigint := 1;
    v_cumul bigint := 0;
    v_precedente text := repeat('0', 64);
    v_filigrane text;
    v_format integer;
    v_panier_format integer;
    v_taux_boutique integer;
    v_taux integer[];
    v_libelles text[];
    v_lu record;
    v_suite record;
    v_texte record;
    v_panier record;
    v_entete_1 constant text := E'magasin-ventes-1\tnumero\tdate\tposte\tclient\ttotal\tdeduit\treste\tcagnotte\tcumul\tlignes\tempreinte';
    v_entete_2 constant text := E'magasin-ventes-2\tnumero\tnature\tdate\tposte\tclient\ttotal\tdeduit\treste\tcredit\tcagnotte\tcumul\tcloture\tlignes\tempreinte';
BEGIN
    IF p_jeton IS NULL OR p_jeton !~ '^[0-9a-f]{32}$' OR p_client IS NULL
       OR p_chargee IS NULL OR p_finale IS NULL OR p_deduit IS NULL OR p_total IS NULL
       OR p_date IS NULL OR p_poste IS NULL
       OR p_date !~ '^[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}[-+][0-9]{2}:[0-9]{2}$'
       OR p_poste !~ '^[A-Za-z0-9._-]{1,64}$'
       OR cardinality(p_refs) IS DISTINCT FROM cardinality(p_quantites)
       OR cardinality(p_refs) IS DISTINCT FROM cardinality(p_prix)
       OR cardinality(p_refs) IS DISTINCT FROM cardinality(p_montants)
       OR array_position(p_refs, NULL) IS NOT NULL
       OR array_position(p_quantites, NULL) IS NOT NULL
       OR array_position(p_prix, NULL) IS NOT NULL
       OR array_position(p_montants, NULL) IS NOT NULL THEN
        RAISE EXCEPTION 'vente illisible' USING ERRCODE = 'MGV01';
    END IF;
    SELECT c.position, c.cagnotte, c.suspendu INTO v_position, v_trouvee, v_suspendu
      FROM clients c WHERE c.numero = p_client ORDER BY c.position LIMIT 1 FOR UPDATE;
    IF NOT FOUND THEN
        -- Gone from the register: no balance, but the goods leave the shop.
        issue := 'supprimee';
        deduction := 'appliquee';
        v_deduit := 0;
    ELSE
        issue := 'enregistree';
        SELECT r.deduction, r.solde, r.credit INTO deduction, solde, v_credit
          FROM magasin_regler_visite(v_trouvee, v_suspendu, p_chargee, p_finale, p_deduit) r;
        IF deduction <> 'appliquee' THEN v_deduit := 0; END IF;
        UPDATE clients SET cagnotte = solde WHERE position = v_position;
    END IF;
    enregistrement := '';
    -- Old tokens go, a few at a time and never waiting for another till.
    DELETE FROM passages WHERE jeton IN (SELECT p.jeton FROM passages p
        WHERE p.moment < now() - interval '1 day' LIMIT 8 FOR UPDATE SKIP LOCKED);
    -- An empty cart with nothing deducted is no sale.
    IF cardinality(p_refs) > 0 OR magasin_centimes(v_deduit) <> 0 THEN
        -- What does not depend on the ledger's end is made before its lock is taken: each
        -- line's rate (the article's, else the shop's setting) and label (the article's,
        -- else its reference), the cart's field. A record that the next checkout's check
        -- would refuse would stop every later one.
        SELECT magasin_lire_taux(g.valeur) INTO v_taux_boutique FROM reglages g
         WHERE g.nom = 'tva';
        IF NOT FOUND THEN
            v_taux_boutique := 2000;
        ELSIF v_taux_boutique IS NULL THEN
            RAISE EXCEPTION 'réglage tva illisible' USING ERRCODE = 'MGV01';
        END IF;
        SELECT array_agg(coalesce(t.taux, v_taux_boutique) ORDER BY u.k),
               array_agg(coalesce(magasin_libelle_enregistre(l.libelle), u.r::text) ORDER BY u.k)
          INTO v_taux, v_libelles
          FROM unnest(p_refs) WITH ORDINALITY AS u(r, k)
          LEFT JOIN tva t ON t.reference = u.r LEFT JOIN libelles l ON l.reference = u.r;
        -- A ledger goes on in its format, which its records say (or its first line when it
        -- holds no record), the same for every record: a guess from its last row now, made
        -- sure of once it is locked. A new ledger starts in the second.
        SELECT CASE WHEN v.numero > 0 THEN
                        CASE cardinality(string_to_array(v.ligne, E'\t')) WHEN 11 THEN 1 ELSE 2 END
                    WHEN v.ligne = v_entete_1 THEN 1 ELSE 2 END
          INTO v_format FROM ventes v ORDER BY v.numero DESC LIMIT 1;
        SELECT * INTO v_panier FROM magasin_lignes_vente(coalesce(v_format, 2), p_refs,
            p_quantites, p_prix, p_montants, v_taux, v_libelles);
        IF v_panier.texte IS NULL OR magasin_centimes(p_total) IS NULL THEN
            RAISE EXCEPTION 'montant hors limites' USING ERRCODE = 'MGV01';
        END IF;
        IF NOT magasin_arrondi_pres(magasin_centimes(p_total), v_panier.somme, v_panier.n) THEN
            RAISE EXCEPTION 'total différent de la somme des lignes' USING ERRCODE = 'MGV01';
        END IF;
        -- The key's row is the ledger's lock: one append at a time, and no kiosk's role can
        -- take it. A ledger's first record makes the key, never over a ledger that has one.
        SELECT k.cle INTO v_cle FROM cle_ventes k FOR UPDATE;
        IF NOT FOUND THEN
            -- Two first checkouts at once: the second waits for the first's key, then uses it.
            INSERT INTO cle_ventes (cle) VALUES (gen_random_bytes(32)) ON CONFLICT DO NOTHING
                RETURNING cle INTO v_cle;
            IF NOT FOUND THEN
                SELECT k.cle INTO v_cle FROM cle_ventes k FOR UPDATE;
            ELSIF EXISTS (SELECT 1 FROM ventes WHERE numero > 0) THEN
                RAISE EXCEPTION 'clé du journal absente' USING ERRCODE = 'MGV01';
            END IF;
        END IF;
        IF length(v_cle) <> 32 THEN
            RAISE EXCEPTION 'clé du journal illisible (elle n''a pas 32 octets)'
                USING ERRCODE = 'MGV01';
        END IF;
        -- Never chain to a record that does not follow from the one before it.
        v_panier_format := coalesce(v_format, 2);
        SELECT v.numero, v.ligne INTO v_derniere FROM ventes v ORDER BY v.numero DESC LIMIT 1;
        IF NOT FOUND THEN
            v_format := 2;
            INSERT INTO ventes VALUES (0, v_entete_2);
        ELSIF v_derniere.numero = 0 THEN
            v_format := CASE v_derniere.ligne WHEN v_entete_1 THEN 1 WHEN v_entete_2 THEN 2 END;
            IF v_format IS NULL THEN
                RAISE EXCEPTION 'en-tête inconnu' USING ERRCODE = 'MGV01';
            END IF;
        ELSE
            SELECT v.numero, v.ligne INTO v_avant FROM ventes v
             WHERE v.numero < v_derniere.numero ORDER BY v.numero DESC LIMIT 1;
            IF NOT FOUND THEN
                RAISE EXCEPTION 'en-tête inconnu' USING ERRCODE = 'MGV01';
            ELSIF v_avant.numero = 0 THEN
                v_format := CASE v_avant.ligne WHEN v_entete_1 THEN 1 WHEN v_entete_2 THEN 2 END;
                IF v_format IS NULL THEN
                    RAISE EXCEPTION 'en-tête inconnu' USING ERRCODE = 'MGV01';
                END IF;
            ELSE
                -- Only read: it was checked when it was the last one.
                SELECT * INTO v_lu FROM magasin_lire_enregistrement(v_avant.ligne, 0);
                IF v_lu.faute IS NOT NULL THEN
                    RAISE EXCEPTION '%', v_lu.faute USING ERRCODE = 'MGV01';
                END IF;
                v_format := v_lu.format;
                v_numero := v_lu.numero + 1;
                v_cumul := v_lu.cumul;
                v_precedente := v_lu.empreinte;
                v_filigrane := magasin_filigrane_apres(v_lu.nature, v_lu.cloture);
            END IF;
            SELECT * INTO v_suite
              FROM magasin_verifier_suite(v_derniere.ligne, v_format, v_numero, v_cumul,
                                          v_precedente, v_filigrane, v_cle);
            IF v_suite.faute IS NOT NULL THEN
                RAISE EXCEPTION '%', v_suite.faute USING ERRCODE = 'MGV01';
            END IF;
            v_numero := v_numero + 1;
            v_cumul := v_suite.cumul;
            v_precedente := v_suite.empreinte;
            v_filigrane := v_suite.filigrane;
            v_ligne_numero := v_derniere.numero + 1;
        END IF;
        -- The guess was wrong only for a ledger its check refuses: the cart made again.
        IF v_format <> v_panier_format THEN
            SELECT * INTO v_panier FROM magasin_lignes_vente(v_format, p_refs, p_quantites,
                p_prix, p_montants, v_taux, v_libelles);
        END IF;
        -- A day closed stays closed: a sale dated in it says the till's clock is wrong.
        IF left(p_date, 10) <= v_filigrane THEN
            RAISE EXCEPTION '%', left(p_date, 10) USING ERRCODE = 'MGV02';
        END IF;
        SELECT * INTO v_texte FROM magasin_texte_vente(v_format, v_numero, p_date, p_poste,
            p_client, p_total, v_deduit, issue = 'supprimee', solde, v_credit, v_cumul,
            v_filigrane, v_panier.texte);
        IF v_texte.cumul IS NULL THEN
            RAISE EXCEPTION 'montant hors limites' USING ERRCODE = 'MGV01';
        END IF;
        enregistrement := v_texte.texte || E'\t' || encode(hmac(convert_to(v_precedente
            || v_texte.texte, 'UTF8'), v_cle, 'sha256'), 'hex');
        INSERT INTO ventes VALUES (v_ligne_numero, enregistrement);
    END IF;
    INSERT INTO passages (jeton, issue, deduction, solde, enregistrement)
        VALUES (p_jeton, issue, deduction, solde, enregistrement);
END
$$;

-- Loads and compiles, in this session, what a checkout runs besides its reads and writes of
-- the tables (pgcrypto, the functions above), so that a checkout that holds the ledger's lock
-- spends none of that time: a till calls it when a visit starts. Changes nothing.
CREATE OR REPLACE FUNCTION magasin_preparer_caisse() RETURNS void
LANGUAGE plpgsql VOLATILE SECURITY DEFINER SET search_path = SCHEMA_BOUTIQUE, SCHEMA_EXTENSION, pg_temp
AS $$
DECLARE
    ligne text := E'1\tvente\t2026-12-24T17:32:05+01:00\tp\t1\t1.00\t0.00\t1.00\t0.10\t1.00\t1.00'
                  || E'\t-\t1:1:1.00:1.00:20:1\t' || repeat('0', 64);
BEGIN
    PERFORM magasin_regler_visite(1, 0, 1, 1, 0);
    PERFORM magasin_texte_vente(2, 1, '2026-12-24T17:32:05+01:00', 'p', 1, 1, 0, false, 1, 0,
        0, NULL, (magasin_lignes_vente(2, '{1}', '{1}', '{1}', '{1}', '{2000}', '{x}')).texte);
    PERFORM magasin_verifier_suite(ligne, 2, 1, 0, repeat('0', 64), NULL, '\x00'::bytea);
    PERFORM magasin_lire_taux('20'), magasin_libelle_enregistre('x');
END
$$;

-- What became of the checkout of token p_jeton, asked on a new connection when its answer
-- was lost. A token not found is taken, so that the checkout, if it is still running or not
-- yet started, can never be applied: the answer 'abandonnee' is final. A checkout that has
-- inserted its token is waited for.
CREATE OR REPLACE FUNCTION magasin_issue_passage(p_jeton text,
    OUT issue text, OUT deduction text, OUT solde real, OUT enregistrement text)
LANGUAGE plpgsql VOLATILE SECURITY DEFINER SET search_path = SCHEMA_BOUTIQUE, SCHEMA_EXTENSION, pg_temp
AS $$
BEGIN
    INSERT INTO passages (jeton, issue, deduction, enregistrement)
        VALUES (p_jeton, 'abandonnee', '', '') ON CONFLICT (jeton) DO NOTHING;
    SELECT p.issue, p.deduction, p.solde, p.enregistrement
      INTO issue, deduction, solde, enregistrement FROM passages p WHERE p.jeton = p_jeton;
END
$$;

REVOKE ALL ON FUNCTION magasin_centimes(real), magasin_reel(bigint), magasin_euros(bigint),
    magasin_lire_centimes(text), magasin_lire_entier(text),
    magasin_arrondi_pres(bigint, numeric, bigint), magasin_lire_taux(text),
    magasin_texte_taux(integer), magasin_libelle_enregistre(text),
    magasin_filigrane_apres(text, text), magasin_periode_valide(text),
    magasin_lire_enregistrement(text, integer),
    magasin_verifier_suite(text, integer, bigint, bigint, text, text, bytea),
    magasin_regler_visite(real, integer, real, real, real),
    magasin_lignes_vente(integer, integer[], integer[], real[], real[], integer[], text[]),
    magasin_texte_vente(integer, bigint, text, text, integer, real, real, boolean, real, bigint,
                        bigint, text, text),
    magasin_passer_en_caisse(text, integer, real, real, real, real, integer[], integer[],
                             real[], real[], text, text),
    magasin_issue_passage(text), magasin_preparer_caisse() FROM PUBLIC;

-- The previous version let the kiosks' role write the ledger and the balances itself: an
-- update takes those rights back from every role but the owner (SQL_DROITS_ANCIENS, run by
-- initialiser --mettre-a-jour only).
)sql";

// Grants are found in both the table's ACL and its columns' ACLs, so a role holding only a column
// right is caught too. Joining the columns repeats each table grant once per column; DISTINCT
// brings that back to one row per table and role. Grantee 0 is PUBLIC, which has no row in
// pg_roles, hence the LEFT JOIN. The role goes in through %s because quote_ident has already
// quoted it and PUBLIC must stay a bare keyword. On clients, SELECT survives; on ventes and
// cle_ventes nothing does. Tables are looked up in current_schema(), so the search path must
// already lead to the shop's schema.
inline constexpr const char* SQL_DROITS_ANCIENS = R"sql(
DO $$
DECLARE
    g record;
BEGIN
    FOR g IN
        SELECT DISTINCT c.relname AS tableau,
               CASE WHEN a.grantee = 0 THEN 'PUBLIC' ELSE quote_ident(r.rolname) END AS role
          FROM pg_class c
          JOIN pg_attribute t ON t.attrelid = c.oid AND t.attnum > 0
          CROSS JOIN LATERAL (SELECT * FROM aclexplode(c.relacl)
                              UNION ALL SELECT * FROM aclexplode(t.attacl)) a
          LEFT JOIN pg_roles r ON r.oid = a.grantee
         WHERE c.relnamespace = current_schema()::regnamespace
           AND c.relname IN ('ventes', 'cle_ventes', 'clients') AND a.grantee <> c.relowner
    LOOP
        IF g.tableau = 'clients' THEN
            EXECUTE format('REVOKE INSERT, UPDATE, DELETE, TRUNCATE ON clients FROM %s', g.role);
            EXECUTE format('REVOKE UPDATE (cagnotte) ON clients FROM %s', g.role);
        ELSE
            EXECUTE format('REVOKE ALL ON %I FROM %s', g.tableau, g.role);
        END IF;
    END LOOP;
END
$$;
)sql";

// The previous version's functions whose arguments or results have changed since: an update
// drops them before SQL_CAISSE makes them again (the entry points keep theirs, and with them
// the kiosks' EXECUTE).
inline constexpr const char* SQL_FONCTIONS_ANCIENNES = R"sql(
DROP FUNCTION IF EXISTS magasin_lire_enregistrement(text),
    magasin_verifier_suite(text, bigint, bigint, text, bytea),
    magasin_regler_visite(real, integer, real, real, real),
    magasin_lignes_vente(integer[], integer[], real[], real[]),
    magasin_texte_vente(bigint, text, text, integer, real, real, boolean, real, bigint, text);
)sql";
