-- What a Supabase project provides before the migration runs, as far as the
-- migration and its test rely on it: the API roles, the auth schema with its
-- users and auth.uid(), and the default privileges that hand every new table
-- in public to the API roles.

create role anon nologin noinherit;
create role authenticated nologin noinherit;
create role service_role nologin noinherit bypassrls;

grant usage on schema public to anon, authenticated, service_role;
alter default privileges in schema public
  grant all on tables to anon, authenticated, service_role;
alter default privileges in schema public
  grant all on functions to anon, authenticated, service_role;

create schema auth;
grant usage on schema auth to anon, authenticated, service_role;

create table auth.users (
  id    uuid primary key,
  email text
);

-- The REST layer puts the request's JWT claims in request.jwt.claims for the
-- length of the request's transaction; outside one the setting is empty.
create function auth.uid()
returns uuid
language sql stable
as $$
  select nullif(nullif(current_setting('request.jwt.claims', true), '')::jsonb ->> 'sub', '')::uuid
$$;
