-- Quira's account backend: one row per user holding the user's whole data
-- file ("contenu") and its version ("updated_at").
--
-- Runs on a Supabase project, which provides the auth schema (auth.users,
-- auth.uid()) and the API roles anon and authenticated.

create table public.donnees (
  user_id    uuid        primary key references auth.users (id) on delete cascade,
  contenu    jsonb       not null,
  updated_at timestamptz not null default now()
);

comment on table public.donnees is
  'Quira: each user''s whole data file and its version.';
comment on column public.donnees.updated_at is
  'The version: set by the server on every write, later than the one it replaces.';

-- The version is the server's own: whatever a request sends is replaced, so
-- that a write conditioned on the version a client read fails once anyone
-- else wrote in between.
create function public.donnees_nouvelle_version()
returns trigger
language plpgsql
set search_path = ''
as $$
begin
  -- clock_timestamp(), not now(): now() stays the same for the whole
  -- transaction, and two writes in one transaction must differ.
  new.updated_at := clock_timestamp();
  -- A clock set back, or two writes in the same microsecond, must still
  -- give a new version.
  if tg_op = 'UPDATE' and new.updated_at <= old.updated_at then
    new.updated_at := old.updated_at + interval '1 microsecond';
  end if;
  return new;
end
$$;

create trigger donnees_nouvelle_version
  before insert or update on public.donnees
  for each row execute function public.donnees_nouvelle_version();

-- A token reads and writes its own user's row only; rows go away with their
-- user (the foreign key), never through the API.
alter table public.donnees enable row level security;

create policy "donnees: read own row" on public.donnees
  for select to authenticated
  using ((select auth.uid()) = user_id);

create policy "donnees: create own row" on public.donnees
  for insert to authenticated
  with check ((select auth.uid()) = user_id);

create policy "donnees: change own row" on public.donnees
  for update to authenticated
  using ((select auth.uid()) = user_id)
  with check ((select auth.uid()) = user_id);

-- Supabase grants every privilege on new tables to its API roles: take them
-- back, and give the signed-in role only what the app uses.
revoke all on table public.donnees from anon, authenticated;
grant select, insert, update on table public.donnees to authenticated;
-- Firing a trigger needs no privilege on its function: nobody calls it.
revoke all on function public.donnees_nouvelle_version() from public, anon, authenticated;
