-- Before each case: three users, two of them with a row, and one request
-- prefix per kind of token. Each request of a case is :as_<who> … commit;,
-- one transaction with the role and claims set the way the REST layer sets
-- them for a request.

\set alice aaaaaaaa-aaaa-4aaa-8aaa-aaaaaaaaaaaa
\set bob   bbbbbbbb-bbbb-4bbb-8bbb-bbbbbbbbbbbb
\set carol cccccccc-cccc-4ccc-8ccc-cccccccccccc
\set dave  dddddddd-dddd-4ddd-8ddd-dddddddddddd

\set as_alice  'begin; set local role authenticated; set local request.jwt.claims = ''{"sub": "aaaaaaaa-aaaa-4aaa-8aaa-aaaaaaaaaaaa", "role": "authenticated"}'';'
\set as_bob    'begin; set local role authenticated; set local request.jwt.claims = ''{"sub": "bbbbbbbb-bbbb-4bbb-8bbb-bbbbbbbbbbbb", "role": "authenticated"}'';'
\set as_carol  'begin; set local role authenticated; set local request.jwt.claims = ''{"sub": "cccccccc-cccc-4ccc-8ccc-cccccccccccc", "role": "authenticated"}'';'
-- dave's token outlived his account
\set as_dave   'begin; set local role authenticated; set local request.jwt.claims = ''{"sub": "dddddddd-dddd-4ddd-8ddd-dddddddddddd", "role": "authenticated"}'';'
-- signed in, but no subject
\set as_nobody 'begin; set local role authenticated; set local request.jwt.claims = ''{"role": "authenticated"}'';'
-- the publishable key alone
\set as_anon   'begin; set local role anon; set local request.jwt.claims = ''{"role": "anon"}'';'

truncate public.donnees;
delete from auth.users; -- and with them their change logs
insert into auth.users (id, email) values (:'alice', 'alice'), (:'bob', 'bob'), (:'carol', 'carol');
insert into public.donnees (user_id, contenu) values (:'alice', '{"n": 1}'), (:'bob', '{"n": 2}');

-- The version of alice's row as she last read it, written out as the REST
-- layer writes it in JSON.
select to_json(updated_at) #>> '{}' as v0 from public.donnees where user_id = :'alice' \gset
