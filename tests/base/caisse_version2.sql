-- The checkout's functions of the schema's version 2, as that version made them: the update
-- test builds a base of that version with them (SCHEMA_BOUTIQUE and SCHEMA_EXTENSION replaced).
-- What each checkout gave, by the till's token, so that a till whose answer was lost asks
-- what became of it (magasin_issue_passage) instead of guessing.
CREATE TABLE passages (
    jeton text PRIMARY KEY,
    moment timestamptz NOT NULL DEFAULT now(),
    issue text NOT NULL, deduction text NOT NULL, solde real, enregistrement text NOT NULL);
CREATE INDEX passages_moment ON passages (moment);

-- The small functions below are PL/pgSQL, not SQL: their expressions are planned once per
-- session, where a SQL function that cannot be inlined is planned at every call.

-- centimesAffiches: x as %.2f prints it, in cents; NULL when a record cannot hold it. The
-- float's value goes through float8 (exact) and numeric (15 digits: enough to tell a float
-- from the nearest tie, which is never closer than 3e-10 of it).
CREATE FUNCTION magasin_centimes(x real) RETURNS bigint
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
CREATE FUNCTION magasin_reel(c bigint) RETURNS real
LANGUAGE plpgsql IMMUTABLE STRICT AS $$ BEGIN RETURN (c::numeric / 100)::real; END $$;

-- ajouterEuros: -12.05.
CREATE FUNCTION magasin_euros(c bigint) RETURNS text
LANGUAGE plpgsql IMMUTABLE STRICT AS $$
BEGIN
    RETURN CASE WHEN c < 0 THEN '-' ELSE '' END || (abs(c) / 100)::text || '.'
           || lpad((abs(c) % 100)::text, 2, '0');
END
$$;

-- lireCentimes: '-12.05' -> -1205; NULL when it is no figure of a record.
CREATE FUNCTION magasin_lire_centimes(s text) RETURNS bigint
LANGUAGE plpgsql IMMUTABLE STRICT AS $$
BEGIN
    IF s !~ '^-?[0-9]{1,13}\.[0-9]{2}$' THEN RETURN NULL; END IF;
    RETURN replace(s, '.', '')::bigint;
END
$$;

-- lireEntier: a decimal integer that fits 64 bits, or NULL.
CREATE FUNCTION magasin_lire_entier(s text) RETURNS bigint
LANGUAGE plpgsql IMMUTABLE STRICT AS $$
BEGIN
    IF s !~ '^-?[0-9]+$' OR s::numeric NOT BETWEEN -9223372036854775808 AND 9223372036854775807
    THEN RETURN NULL; END IF;
    RETURN s::numeric::bigint;
END
$$;

-- arrondiPres: the float sums of a checkout are off by a rounding per operation at most.
CREATE FUNCTION magasin_arrondi_pres(affiche bigint, exact numeric, operations bigint)
RETURNS boolean LANGUAGE plpgsql IMMUTABLE STRICT AS $$
BEGIN
    RETURN abs(affiche - exact) <= operations + 1
           + floor(abs(exact) / 4194304) * (operations + 1);
END
$$;

-- lireEnregistrement: what is wrong with the record ligne (NULL: it parses), and its figures
-- in cents; somme is the sum of its lines' amounts, n their count.
CREATE FUNCTION magasin_lire_enregistrement(ligne text,
    OUT faute text, OUT numero bigint, OUT total bigint, OUT deduit bigint, OUT reste bigint,
    OUT cumul bigint, OUT somme numeric, OUT n bigint, OUT empreinte text)
LANGUAGE plpgsql IMMUTABLE AS $$
DECLARE
    champs text[];
    partie text;
    morceaux text[];
BEGIN
    IF ligne = '' THEN faute := 'ligne vide'; RETURN; END IF;
    champs := string_to_array(ligne, E'\t');
    IF cardinality(champs) > 11 THEN faute := 'champs en trop'; RETURN; END IF;
    IF cardinality(champs) < 11 THEN faute := 'champs manquants'; RETURN; END IF;
    numero := magasin_lire_entier(champs[1]);
    IF numero IS NULL THEN faute := 'numéro de vente illisible'; RETURN; END IF;
    IF champs[2] !~ '^[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}[-+][0-9]{2}:[0-9]{2}$'
    THEN faute := 'date illisible'; RETURN; END IF;
    IF champs[3] !~ '^[A-Za-z0-9._-]{1,64}$' THEN faute := 'poste illisible'; RETURN; END IF;
    IF magasin_lire_entier(champs[4]) IS NULL
       OR magasin_lire_entier(champs[4]) NOT BETWEEN -2147483648 AND 2147483647 THEN
        faute := 'numéro de client illisible'; RETURN;
    END IF;
    total := magasin_lire_centimes(champs[5]);
    deduit := magasin_lire_centimes(champs[6]);
    reste := magasin_lire_centimes(champs[7]);
    cumul := magasin_lire_centimes(champs[9]);
    IF total IS NULL OR deduit IS NULL OR reste IS NULL OR cumul IS NULL
       OR (champs[8] <> '-' AND magasin_lire_centimes(champs[8]) IS NULL) THEN
        faute := 'montant illisible'; RETURN;
    END IF;
    somme := 0;
    n := 0;
    IF champs[10] <> '-' THEN
        FOREACH partie IN ARRAY string_to_array(champs[10], ',') LOOP
            morceaux := string_to_array(partie, ':');
            IF cardinality(morceaux) <> 4 OR magasin_lire_entier(morceaux[1]) IS NULL
               OR magasin_lire_entier(morceaux[1]) NOT BETWEEN -2147483648 AND 2147483647
               OR magasin_lire_entier(morceaux[2]) IS NULL
               OR magasin_lire_centimes(morceaux[3]) IS NULL
               OR magasin_lire_centimes(morceaux[4]) IS NULL THEN
                faute := 'ligne de panier illisible'; RETURN;
            END IF;
            somme := somme + magasin_lire_centimes(morceaux[4]);
            n := n + 1;
        END LOOP;
        IF n = 0 THEN faute := 'ligne de panier illisible'; RETURN; END IF;
    END IF;
    IF champs[11] !~ '^[0-9a-f]{64}$' THEN faute := 'empreinte illisible'; RETURN; END IF;
    empreinte := champs[11];
END
$$;

-- verifierSuite: what is wrong with the record ligne when it must be number numero, follow
-- the fingerprint precedente and the grand total cumul_avant; NULL when it does. Its cumul
-- and fingerprint are set for the next one.
CREATE FUNCTION magasin_verifier_suite(ligne text, numero bigint, cumul_avant bigint,
                                       precedente text, cle bytea,
                                       OUT faute text, OUT cumul bigint, OUT empreinte text)
LANGUAGE plpgsql IMMUTABLE AS $$
DECLARE
    e record;
BEGIN
    SELECT * INTO e FROM magasin_lire_enregistrement(ligne);
    faute := CASE
        WHEN e.faute IS NOT NULL THEN e.faute
        WHEN e.numero <> numero THEN 'numéro de vente hors de la suite'
        WHEN encode(hmac(convert_to(precedente || left(ligne, -65), 'UTF8'), cle, 'sha256'),
                    'hex') <> e.empreinte THEN 'empreinte fausse'
        WHEN NOT magasin_arrondi_pres(e.total, e.somme, e.n)
            THEN 'total différent de la somme des lignes'
        WHEN e.reste <> e.total - e.deduit THEN 'reste à payer faux'
        WHEN e.cumul <> cumul_avant + e.total THEN 'total cumulé faux' END;
    IF faute IS NULL THEN
        cumul := e.cumul;
        empreinte := e.empreinte;
    END IF;
END
$$;

-- reglerVisite: what the save makes of the visit's deduction and balance, given the entry
-- found under the row lock. Figures are the till's floats; deduit is whole cents already.
CREATE FUNCTION magasin_regler_visite(trouvee real, suspendu integer, chargee real,
                                      finale real, deduit real,
                                      OUT deduction text, OUT solde real)
LANGUAGE plpgsql IMMUTABLE AS $$
DECLARE
    d bigint := magasin_centimes(deduit);
    f bigint := magasin_centimes(finale);
    credit bigint := magasin_centimes(finale) + magasin_centimes(deduit)
                     - magasin_centimes(chargee);
    visee real := finale;
    fusion real;
BEGIN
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
-- and their count; texte NULL when a figure cannot be recorded.
CREATE FUNCTION magasin_lignes_vente(refs integer[], quantites integer[], prix real[],
                                     montants real[],
                                     OUT texte text, OUT somme numeric, OUT n bigint)
LANGUAGE plpgsql IMMUTABLE AS $$
DECLARE
    lisibles boolean;
BEGIN
    SELECT string_agg(r::text || ':' || q::text || ':' || magasin_euros(magasin_centimes(p))
                      || ':' || magasin_euros(magasin_centimes(m)), ',' ORDER BY k),
           sum(magasin_centimes(m)), count(*),
           bool_and(magasin_centimes(p) IS NOT NULL AND magasin_centimes(m) IS NOT NULL)
      INTO texte, somme, n, lisibles
      FROM unnest(refs, quantites, prix, montants) WITH ORDINALITY AS l(r, q, p, m, k);
    IF n = 0 THEN texte := '-'; somme := 0; END IF;
    IF NOT lisibles THEN texte := NULL; END IF;
END
$$;

-- texteVente: the record's first ten fields given its cart's field, or NULL when a figure
-- cannot be recorded; cumul the grand total with it.
CREATE FUNCTION magasin_texte_vente(numero bigint, horodatage text, poste text, client integer,
                                    total real, deduit real, sans_compte boolean,
                                    cagnotte real, cumul_avant bigint, lignes text,
                                    OUT texte text, OUT cumul bigint)
LANGUAGE plpgsql IMMUTABLE AS $$
DECLARE
    t bigint := magasin_centimes(total);
    d bigint := magasin_centimes(deduit);
    c bigint := CASE WHEN sans_compte THEN 0 ELSE magasin_centimes(cagnotte) END;
BEGIN
    cumul := cumul_avant + t;
    IF t IS NULL OR d IS NULL OR c IS NULL OR lignes IS NULL
       OR abs(t - d) >= 1000000000000000 OR abs(cumul) >= 1000000000000000 THEN
        cumul := NULL; RETURN;
    END IF;
    texte := numero::text || E'\t' || horodatage || E'\t' || poste || E'\t' || client::text
             || E'\t' || magasin_euros(t) || E'\t' || magasin_euros(d)
             || E'\t' || magasin_euros(t - d)
             || E'\t' || CASE WHEN sans_compte THEN '-' ELSE magasin_euros(c) END
             || E'\t' || magasin_euros(cumul) || E'\t' || lignes;
END
$$;

-- The checkout's save (DepotBase::enregistrerVisite): one call, one transaction.
CREATE FUNCTION magasin_passer_en_caisse(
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
    v_cle bytea;
    v_derniere record;
    v_avant record;
    v_numero bigint := 1;
    v_ligne_numero bigint := 1;
    v_cumul bigint := 0;
    v_precedente text := repeat('0', 64);
    v_lu record;
    v_suite record;
    v_texte record;
    v_panier record;
    v_entete constant text := E'magasin-ventes-1\tnumero\tdate\tposte\tclient\ttotal\tdeduit\treste\tcagnotte\tcumul\tlignes\tempreinte';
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
        SELECT r.deduction, r.solde INTO deduction, solde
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
        -- What does not depend on the ledger's end is made before its lock is taken. A
        -- record that the next checkout's check would refuse would stop every later one.
        SELECT * INTO v_panier FROM magasin_lignes_vente(p_refs, p_quantites, p_prix, p_montants);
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
        SELECT v.numero, v.ligne INTO v_derniere FROM ventes v ORDER BY v.numero DESC LIMIT 1;
        IF NOT FOUND THEN
            INSERT INTO ventes VALUES (0, v_entete);
        ELSIF v_derniere.numero = 0 THEN
            IF v_derniere.ligne <> v_entete THEN
                RAISE EXCEPTION 'en-tête inconnu' USING ERRCODE = 'MGV01';
            END IF;
        ELSE
            SELECT v.numero, v.ligne INTO v_avant FROM ventes v
             WHERE v.numero < v_derniere.numero ORDER BY v.numero DESC LIMIT 1;
            IF NOT FOUND OR (v_avant.numero = 0 AND v_avant.ligne <> v_entete) THEN
                RAISE EXCEPTION 'en-tête inconnu' USING ERRCODE = 'MGV01';
            END IF;
            IF v_avant.numero > 0 THEN
                -- Only read: it was checked when it was the last one.
                SELECT * INTO v_lu FROM magasin_lire_enregistrement(v_avant.ligne);
                IF v_lu.faute IS NOT NULL THEN
                    RAISE EXCEPTION '%', v_lu.faute USING ERRCODE = 'MGV01';
                END IF;
                v_numero := v_lu.numero + 1;
                v_cumul := v_lu.cumul;
                v_precedente := v_lu.empreinte;
            END IF;
            SELECT * INTO v_suite
              FROM magasin_verifier_suite(v_derniere.ligne, v_numero, v_cumul, v_precedente, v_cle);
            IF v_suite.faute IS NOT NULL THEN
                RAISE EXCEPTION '%', v_suite.faute USING ERRCODE = 'MGV01';
            END IF;
            v_numero := v_numero + 1;
            v_cumul := v_suite.cumul;
            v_precedente := v_suite.empreinte;
            v_ligne_numero := v_derniere.numero + 1;
        END IF;
        SELECT * INTO v_texte FROM magasin_texte_vente(v_numero, p_date, p_poste, p_client,
            p_total, v_deduit, issue = 'supprimee', solde, v_cumul, v_panier.texte);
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
CREATE FUNCTION magasin_preparer_caisse() RETURNS void
LANGUAGE plpgsql VOLATILE SECURITY DEFINER SET search_path = SCHEMA_BOUTIQUE, SCHEMA_EXTENSION, pg_temp
AS $$
DECLARE
    ligne text := E'1\t2026-12-24T17:32:05+01:00\tp\t1\t1.00\t0.00\t1.00\t1.00\t1.00\t1:1:1.00:1.00\t'
                  || repeat('0', 64);
BEGIN
    PERFORM magasin_regler_visite(1, 0, 1, 1, 0);
    PERFORM magasin_texte_vente(1, '2026-12-24T17:32:05+01:00', 'p', 1, 1, 0, false, 1, 0,
                                (magasin_lignes_vente('{1}', '{1}', '{1}', '{1}')).texte);
    PERFORM magasin_verifier_suite(ligne, 1, 0, repeat('0', 64), '\x00'::bytea);
END
$$;

-- What became of the checkout of token p_jeton, asked on a new connection when its answer
-- was lost. A token not found is taken, so that the checkout, if it is still running or not
-- yet started, can never be applied: the answer 'abandonnee' is final. A checkout that has
-- inserted its token is waited for.
CREATE FUNCTION magasin_issue_passage(p_jeton text,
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
    magasin_arrondi_pres(bigint, numeric, bigint),
    magasin_lire_enregistrement(text),
    magasin_verifier_suite(text, bigint, bigint, text, bytea),
    magasin_regler_visite(real, integer, real, real, real),
    magasin_lignes_vente(integer[], integer[], real[], real[]),
    magasin_texte_vente(bigint, text, text, integer, real, real, boolean, real, bigint, text),
    magasin_passer_en_caisse(text, integer, real, real, real, real, integer[], integer[],
                             real[], real[], text, text),
    magasin_issue_passage(text), magasin_preparer_caisse() FROM PUBLIC;
