// The account backend's migration (backend/) on a real PostgreSQL, requests
// made the way the REST layer makes them: a token reads and writes only its
// own user's row, the anonymous role nothing, every write makes a new
// version, and a write conditioned on a stale version touches nothing. The
// change lists: applied at the version read and once, logged, read since a
// version, pruned; and the same table of cases as the app's engine.
#include "PostgresCluster.h"
#include "TestFiles.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

namespace {

// Root of the source tree, taken from the build's QUIRA_SOURCE_DIR definition; the setup scripts,
// migrations and case tables are all read relative to it.
const QString kSourceDir = QStringLiteral(QUIRA_SOURCE_DIR);

// The table as the superuser sees it: each row's owner and its "n".
const QString kTable = QStringLiteral(
    "select coalesce(string_agg(u.email || ' ' || (d.contenu ->> 'n'), ', ' order by u.email), '')"
    " from public.donnees d join auth.users u on u.id = d.user_id;");

// What every case starts from: alice's and bob's rows; carol has none.
const QString kUntouched = QStringLiteral("alice 1, bob 2");

// Both come back in the "ERROR: " form that PostgresCluster::psql gives. The first is a row-level
// security check rejecting a row; the second is a missing table privilege.
const QString kRlsRefusal = QStringLiteral(R"(ERROR: new row violates row-level security policy for table "donnees")");
const QString kNoPrivilege = QStringLiteral("ERROR: permission denied for table donnees");

}

// One cluster serves the whole test case, and the database keeps its state between rows, so every
// request script starts with m_fixture.
class TestPostgres : public QObject
{
    Q_OBJECT

    PostgresCluster m_cluster;
    // Prepended to each request script. Every case's expected table starts from kUntouched, so
    // this script has to bring the rows back to that state each time. It also sets the psql
    // variables the scripts use, such as :as_alice, :'alice' and :'v0'.
    QString m_fixture;

private Q_SLOTS:
    void initTestCase()
    {
        // A server that cannot start makes QSKIP skip every test of this case instead of failing
        // them.
        const QString why = m_cluster.start();
        if (!why.isEmpty())
            QSKIP(qPrintable(QStringLiteral("PostgreSQL cannot start here, so the backend's rules go unchecked: ") + why));

        // The setup script, then each migration, are joined into one psql run. An empty answer
        // means nothing printed and nothing failed; an error line makes the comparison fail.
        QString setup = QString::fromUtf8(readFile(kSourceDir + QStringLiteral("/tests/postgres/supabase-standin.sql")));
        const QDir migrations(kSourceDir + QStringLiteral("/backend/supabase/migrations"));
        // The migrations are sorted by file name, so their names decide the order in which they
        // are applied.
        const QStringList files = migrations.entryList({QStringLiteral("*.sql")}, QDir::Files, QDir::Name);
        // An empty folder would leave the tables missing and make every case fail with an
        // unrelated error.
        QVERIFY(!files.isEmpty());
        for (const QString &file : files)
            setup += QString::fromUtf8(readFile(migrations.filePath(file)));
        QCOMPARE(m_cluster.psql(setup), QString());

        m_fixture = QString::fromUtf8(readFile(kSourceDir + QStringLiteral("/tests/postgres/fixture.sql")));
        // Every request depends on the fixture, so an unreadable or empty file stops the run here.
        QVERIFY(!m_fixture.isEmpty());
    }

    void requests_data()
    {
        QTest::addColumn<QString>("script"); // requests (:as_<who> … commit;) and, for some, the superuser's own statements
        QTest::addColumn<QString>("answer"); // what came back, then "ERROR: …" when an error stopped the script
        QTest::addColumn<QString>("after");  // the table afterwards

        // One's own row.
        QTest::newRow("a user reads their own row alone")
            << R"(:as_alice select contenu ->> 'n' from donnees; commit;)" << "1" << kUntouched;
        QTest::newRow("a user creates their row")
            << R"(:as_carol insert into donnees (user_id, contenu) values (:'carol', '{"n": 3}') returning contenu ->> 'n'; commit;)"
            << "3" << "alice 1, bob 2, carol 3";
        QTest::newRow("a user changes their row")
            << R"(:as_alice update donnees set contenu = '{"n": 3}' where user_id = :'alice' returning contenu ->> 'n'; commit;)"
            << "3" << "alice 3, bob 2";
        // There is no WHERE clause, yet RETURNING gives one row: the policies narrow the update to
        // alice's own row.
        QTest::newRow("an update of every row reaches one's own alone")
            << R"(:as_alice update donnees set contenu = '{"n": 3}' returning contenu ->> 'n'; commit;)" << "3" << "alice 3, bob 2";

        // Another user's row.
        QTest::newRow("another's row is not there to read")
            << R"(:as_alice select contenu from donnees where user_id = :'bob'; commit;)" << "" << kUntouched;
        // Bob's row is invisible to alice, so the update matches no row and prints nothing, and
        // there is no error.
        QTest::newRow("an update of another's row touches nothing")
            << R"(:as_alice update donnees set contenu = '{"n": 3}' where user_id = :'bob' returning 1; commit;)" << "" << kUntouched;
        // Unlike reads and updates, an insert is checked against the policy and raises an error.
        QTest::newRow("a row created for another is refused")
            << R"(:as_alice insert into donnees (user_id, contenu) values (:'carol', '{"n": 3}'); commit;)" << kRlsRefusal << kUntouched;
        // Even with DO NOTHING, the proposed row is refused before the conflict with bob's row can
        // make the statement a no-op.
        QTest::newRow("a first upload onto another's row is refused")
            << R"(:as_alice insert into donnees (user_id, contenu) values (:'bob', '{"n": 3}') on conflict (user_id) do nothing; commit;)"
            << kRlsRefusal << kUntouched;
        QTest::newRow("an upsert onto another's row is refused")
            << R"(:as_alice insert into donnees (user_id, contenu) values (:'bob', '{"n": 3}')
                  on conflict (user_id) do update set contenu = excluded.contenu; commit;)"
            << kRlsRefusal << kUntouched;
        // Moving the row to another user makes the new row fail the policy check, so this raises
        // an error instead of matching nothing.
        QTest::newRow("a row cannot be handed to another")
            << R"(:as_alice update donnees set user_id = :'carol' where user_id = :'alice'; commit;)" << kRlsRefusal << kUntouched;
        // DELETE is refused by privilege and not by policy. A row goes away only when its user is
        // deleted, as the case further down shows.
        QTest::newRow("another's row cannot be deleted")
            << R"(:as_alice delete from donnees where user_id = :'bob'; commit;)" << kNoPrivilege << kUntouched;
        QTest::newRow("nor one's own: a row goes with its user")
            << R"(:as_alice delete from donnees where user_id = :'alice'; commit;)" << kNoPrivilege << kUntouched;

        // Tokens that are not a present user's.
        QTest::newRow("the anonymous role cannot read")
            << R"(:as_anon select contenu from donnees; commit;)" << kNoPrivilege << kUntouched;
        // Every statement by the anonymous role fails on table privileges, whether it reads,
        // creates, changes or deletes.
        QTest::newRow("the anonymous role cannot create")
            << R"(:as_anon insert into donnees (user_id, contenu) values (:'carol', '{"n": 3}'); commit;)" << kNoPrivilege << kUntouched;
        QTest::newRow("the anonymous role cannot change")
            << R"(:as_anon update donnees set contenu = '{"n": 3}'; commit;)" << kNoPrivilege << kUntouched;
        QTest::newRow("the anonymous role cannot delete")
            << R"(:as_anon delete from donnees; commit;)" << kNoPrivilege << kUntouched;
        // A token with no subject passes the privilege check but owns no row: reads and updates
        // match nothing, and its insert fails the policy check.
        QTest::newRow("a token without a subject reads nothing")
            << R"(:as_nobody select contenu from donnees; commit;)" << "" << kUntouched;
        QTest::newRow("a token without a subject changes nothing")
            << R"(:as_nobody update donnees set contenu = '{"n": 3}' returning 1; commit;)" << "" << kUntouched;
        QTest::newRow("a token without a subject creates nothing")
            << R"(:as_nobody insert into donnees (user_id, contenu) values (:'carol', '{"n": 3}'); commit;)" << kRlsRefusal << kUntouched;
        // The expected error comes from the foreign key, so the row got past the insert policy.
        // dave's auth.users row is what is missing.
        QTest::newRow("the token of a deleted user creates nothing")
            << R"(:as_dave insert into donnees (user_id, contenu) values (:'dave', '{"n": 3}'); commit;)"
            << R"(ERROR: insert or update on table "donnees" violates foreign key constraint "donnees_user_id_fkey")" << kUntouched;
        // This script runs as the superuser, with no :as_ line. The expected table shows that
        // deleting alice from auth.users removed her row too.
        QTest::newRow("deleting a user deletes their row")
            << R"(delete from auth.users where id = :'alice';)" << "" << "bob 2";

        // Versions, and the sync's requests that rely on them.
        QTest::newRow("a first upload gets the server's version, not the one it sends")
            << R"(:as_carol insert into donnees (user_id, contenu, updated_at) values (:'carol', '{"n": 3}', '2000-01-01T00:00:00.000001Z')
                  on conflict (user_id) do nothing returning updated_at between now() and clock_timestamp(); commit;)"
            << "t" << "alice 1, bob 2, carol 3";
        // DO NOTHING on alice's existing row returns no row and leaves n at 1.
        QTest::newRow("a first upload leaves an existing row as it is")
            << R"(:as_alice insert into donnees (user_id, contenu) values (:'alice', '{"n": 3}') on conflict (user_id) do nothing returning 1; commit;)"
            << "" << kUntouched;
        // The first write moves the row off :'v0', so the second, still conditioned on :'v0',
        // matches nothing. The answer has one "written", and n stays 3.
        QTest::newRow("a write on the version read goes through once, the next on it touches nothing")
            << R"(:as_alice update donnees set contenu = '{"n": 3}', updated_at = '2026-12-06T07:00:00.123456Z'
                  where user_id = :'alice' and updated_at = :'v0' returning 'written'; commit;
                  :as_alice update donnees set contenu = '{"n": 4}', updated_at = '2026-12-06T07:00:00.234567Z'
                  where user_id = :'alice' and updated_at = :'v0' returning 'written'; commit;)"
            << "written" << "alice 3, bob 2";
        // Sending back the version read as updated_at still yields a later version, so a write
        // cannot pin the version that the conditional writes above compare against.
        QTest::newRow("a write that sends the version it read still makes a new one")
            << R"(:as_alice update donnees set contenu = '{"n": 3}', updated_at = :'v0' returning updated_at > :'v0'; commit;)"
            << "t" << "alice 3, bob 2";
        // A version is the time of its write, not of its transaction's start (now()).
        QTest::newRow("two updates in one transaction make two new versions")
            << R"(:as_alice
                  update donnees set contenu = '{"n": 3}' returning updated_at as v1 \gset
                  update donnees set contenu = '{"n": 4}' returning updated_at as v2 \gset
                  select now() < :'v1', :'v1' < :'v2'::timestamptz;
                  commit;)"
            << "t|t" << "alice 4, bob 2";
        // Replica mode turns ordinary triggers off, so the superuser can plant a future version
        // unchanged. The next write then gets that version plus one microsecond, since the clock
        // is behind it.
        QTest::newRow("a version ahead of the clock is still followed by a later one")
            << R"(set session_replication_role = replica;
                  update donnees set updated_at = '2999-01-01T00:00:00Z' where user_id = :'alice';
                  reset session_replication_role;
                  :as_alice update donnees set contenu = '{"n": 3}' returning updated_at = '2999-01-01T00:00:00.000001Z'; commit;)"
            << "t" << "alice 3, bob 2";
        // Change lists and their log.
        const QString setN = QStringLiteral(R"('[{"op": "setting", "key": "n", "value": 3}]')");
        // The answer carries "applied" and the new "updated_at". "repeated" is absent on a first
        // application, so ? gives f.
        QTest::newRow("a change list applies at the version read")
            << R"(:as_alice select r ->> 'applied', r ? 'repeated', (r ->> 'updated_at')::timestamptz > :'v0'
                  from public.apply_changes(:'v0', 'c1', )" + setN + R"() r; commit;)"
            << "true|f|t" << "alice 3, bob 2";
        // At a version other than the row's, nothing is applied, and the answer gives the row's
        // current version, :'v0'.
        QTest::newRow("a change list at another version changes nothing")
            << R"(:as_alice select r ->> 'applied', (r ->> 'updated_at')::timestamptz = :'v0'
                  from public.apply_changes('2026-01-01T00:00:00Z', 'c1', )" + setN + R"() r; commit;)"
            << "false|t" << kUntouched;
        // \gset stores c1's version in :v1. c2 then applies at v1. Resending c1 at :'v0' does not
        // apply it again; it answers applied true, repeated true and v1, and n stays at c2's 4.
        QTest::newRow("a change list sent again applies once and answers the version it made")
            << R"(:as_alice select public.apply_changes(:'v0', 'c1', )" + setN + R"() ->> 'updated_at' as v1 \gset
                  commit;
                  :as_alice select public.apply_changes(:'v1', 'c2', '[{"op": "setting", "key": "n", "value": 4}]') ->> 'applied'; commit;
                  :as_alice select r ->> 'applied', r ->> 'repeated', r ->> 'updated_at' = :'v1'
                  from public.apply_changes(:'v0', 'c1', )" + setN + R"() r; commit;)"
            << "true\ntrue|true|t" << "alice 4, bob 2";
        // Bob reuses the id c1 that alice already used, and both lists apply, each to its own row.
        // vb is bob's version, read by the superuser between the two requests.
        QTest::newRow("change ids are each user's own")
            << R"(:as_alice select public.apply_changes(:'v0', 'c1', )" + setN + R"() ->> 'applied'; commit;
                  select to_json(updated_at) #>> '{}' as vb from public.donnees where user_id = :'bob' \gset
                  :as_bob select public.apply_changes(:'vb', 'c1', '[{"op": "setting", "key": "n", "value": 5}]') ->> 'applied'; commit;)"
            << "true\ntrue" << "alice 3, bob 5";
        // The unknown op in the second entry rejects the whole list. Entries are numbered from 1,
        // and the first entry's n = 3 is not kept.
        QTest::newRow("a bad change list changes nothing")
            << R"(:as_alice select public.apply_changes(:'v0', 'c1', '[{"op": "setting", "key": "n", "value": 3}, {"op": "wipe"}]'); commit;)"
            << R"(ERROR: change 2: unknown "op")" << kUntouched;
        // carol has no row, so the answer is an object with applied false and a null version, not
        // an error.
        QTest::newRow("a user without a row is told so")
            << R"(:as_carol select public.apply_changes(:'v0', 'c1', )" + setN + R"(); commit;)"
            << R"({"applied": false, "updated_at": null})" << kUntouched;
        // The anonymous role lacks EXECUTE on the function itself.
        QTest::newRow("the anonymous role cannot apply a change list")
            << R"(:as_anon select public.apply_changes(:'v0', 'c1', )" + setN + R"(); commit;)"
            << "ERROR: permission denied for function apply_changes" << kUntouched;
        // changes_since(v0) lists the change lists after v0, oldest first, with the newest version
        // and no "contenu". From v2, the newest version, the list is empty.
        QTest::newRow("the changes since a version are the change lists after it")
            << R"(:as_alice select public.apply_changes(:'v0', 'c1', )" + setN + R"() ->> 'updated_at' as v1 \gset
                  commit;
                  :as_alice select public.apply_changes(:'v1', 'c2', '[{"op": "setting", "key": "n", "value": 4}]') ->> 'updated_at' as v2 \gset
                  commit;
                  :as_alice select r -> 'changes', r ? 'contenu', r ->> 'updated_at' = :'v2' from public.changes_since(:'v0') r;
                  select public.changes_since(:'v2') -> 'changes'; commit;)"
            << R"([[{"op": "setting", "key": "n", "value": 3}], [{"op": "setting", "key": "n", "value": 4}]]|f|t)"
               "\n[]" << "alice 4, bob 2";
        // The plain update after c1 is not in the log, so changes_since(v1) answers the whole
        // "contenu" (n = 7) instead of "changes".
        QTest::newRow("a whole-row write in between sends the reader to the whole row")
            << R"(:as_alice select public.apply_changes(:'v0', 'c1', )" + setN + R"() ->> 'updated_at' as v1 \gset
                  commit;
                  :as_alice update donnees set contenu = '{"n": 7}'; commit;
                  :as_alice select r ? 'changes', r -> 'contenu' ->> 'n' from public.changes_since(:'v1') r; commit;)"
            << "f|7" << "alice 7, bob 2";
        QTest::newRow("a version the log does not know sends the reader to the whole row")
            << R"(:as_alice select r ? 'changes', r -> 'contenu' ->> 'n' from public.changes_since('2026-01-01T00:00:00Z') r; commit;)"
            << "f|1" << kUntouched;
        // The expected lines, in order: alice's c1 applies; bob counts none of alice's entries;
        // bob's changes_since(:'v0') gives his own whole row, n 2; alice finds her one c1 entry;
        // her delete from the log is refused.
        QTest::newRow("the log is each user's own, and read only")
            << R"(:as_alice select public.apply_changes(:'v0', 'c1', )" + setN + R"() ->> 'applied'; commit;
                  :as_bob select count(*) from donnees_changes where user_id = :'alice'; select public.changes_since(:'v0') ->> 'contenu'; commit;
                  :as_alice select count(*) from donnees_changes where change_id = 'c1'; commit;
                  :as_alice delete from donnees_changes; commit;)"
            << "true\n0\n{\"n\": 2}\n1\nERROR: permission denied for table donnees_changes" << "alice 3, bob 2";
        // It keeps 500 entries.
        QTest::newRow("the log keeps the newest entries up to its count")
            << R"(:as_alice do $$ declare v timestamptz; begin
                    select updated_at into v from public.donnees where user_id = auth.uid();
                    for i in 1 .. 505 loop
                      v := (public.apply_changes(v, 'c' || i, format('[{"op": "setting", "key": "n", "value": %s}]', i)::jsonb) ->> 'updated_at')::timestamptz;
                    end loop; end $$;
                  select count(*), count(*) filter (where change_id = 'c505') from donnees_changes;
                  select public.changes_since(:'v0') ? 'contenu'; commit;)"
            << "500|1\nt" << "alice 505, bob 2";
        // The superuser ages c1's entry one second beyond donnees_changes_kept_for(). Applying c2
        // then leaves a single entry, so changes_since(v1) can no longer answer from the log and
        // gives the whole row.
        QTest::newRow("the log forgets entries older than it keeps")
            << R"(:as_alice select public.apply_changes(:'v0', 'c1', )" + setN + R"() ->> 'updated_at' as v1 \gset
                  commit;
                  update public.donnees_changes set created_at = created_at - public.donnees_changes_kept_for() - interval '1 second';
                  :as_alice select public.apply_changes(:'v1', 'c2', '[{"op": "setting", "key": "n", "value": 4}]') ->> 'applied';
                  select count(*) from donnees_changes; select public.changes_since(:'v1') ? 'contenu'; commit;)"
            << "true\n1\nt" << "alice 4, bob 2";
    }


    // The table of change-list cases that the app's engine runs too.
    void changeList_data()
    {
        QTest::addColumn<QString>("before");
        QTest::addColumn<QString>("changes");
        QTest::addColumn<QJsonObject>("after");
        QTest::addColumn<QString>("error");
        const QJsonArray cases =
            QJsonDocument::fromJson(readFile(kSourceDir + QStringLiteral("/tests/rules/change-lists.json")))["cases"].toArray();
        QVERIFY(!cases.isEmpty());
        // Turns any case's JSON value back into compact text, so it can be spliced into the SQL
        // below.
        auto text = [](const QJsonValue &v) { return QString::fromUtf8(QJsonDocument::fromVariant(v.toVariant()).toJson(QJsonDocument::Compact)); };
        for (const QJsonValue &c : cases)
            QTest::newRow(qPrintable(c["case"].toString()))
                << text(c["before"]) << text(c["changes"]) << c["after"].toObject() << c["error"].toString();
    }
    void changeList()
    {
        QFETCH(QString, before);
        QFETCH(QString, changes);
        QFETCH(QJsonObject, after);
        QFETCH(QString, error);
        const QString answer =
            m_cluster.psql(QStringLiteral("select public.apply_change_list($q$%1$q$::jsonb, $q$%2$q$::jsonb);").arg(before, changes));
        // An expected error is compared as psql()'s "ERROR: " line. Otherwise the answer is parsed
        // and compared as a JSON object, so jsonb's key order and spacing do not matter.
        if (!error.isEmpty())
            QCOMPARE(answer, QStringLiteral("ERROR: ") + error);
        else
            QCOMPARE(QJsonDocument::fromJson(answer.toUtf8()).object(), after);
    }

    void requests()
    {
        QFETCH(QString, script);
        QFETCH(QString, answer);
        QFETCH(QString, after);

        // The request and the table check are two separate psql sessions. The check runs as the
        // superuser, who bypasses row-level security, so it sees every row.
        QCOMPARE(m_cluster.psql(m_fixture + script), answer);
        QCOMPARE(m_cluster.psql(kTable), after);
    }
};

// QTEST_GUILESS_MAIN runs the tests under a QCoreApplication, with no GUI.
QTEST_GUILESS_MAIN(TestPostgres)
#include "tst_postgres.moc"
