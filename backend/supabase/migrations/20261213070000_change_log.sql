-- Quira's account backend, second step: change lists applied in the database
-- and a per-user change log, so that a machine sends only what it changed
-- and receives only what the others changed.
--
-- A change list is the one the local dashboard sends with PATCH /data.json:
-- a JSON array of changes ("set", "clear", "addCategory", "editCategory",
-- "moveCategory", "removeCategory", "setting", and the panel counters of a
-- day, "counters", which the sync sends); public.apply_change_list()
-- below is its one definition on this side.

-- The log: one entry per version of a user's row. An entry without a change
-- list marks a whole-row write (a first upload, the whole-row exchange, a
-- restore): whoever reads past it reads the whole row.
create table public.donnees_changes (
  user_id    uuid        not null references auth.users (id) on delete cascade,
  version    timestamptz not null,
  change_id  text,
  changes    jsonb,
  created_at timestamptz not null default clock_timestamp(),
  primary key (user_id, version)
);
create unique index donnees_changes_once on public.donnees_changes (user_id, change_id) where change_id is not null;

comment on table public.donnees_changes is
  'Quira: the change lists that made each version of a user''s row; none for a whole-row write.';

-- How long and how much the log keeps: beyond, a machine reads the whole row.
create function public.donnees_changes_kept_for() returns interval language sql immutable as $$ select interval '30 days' $$;
create function public.donnees_changes_kept_count() returns integer language sql immutable as $$ select 500 $$;

alter table public.donnees_changes enable row level security;
create policy "donnees_changes: read own entries" on public.donnees_changes
  for select to authenticated
  using ((select auth.uid()) = user_id);
revoke all on table public.donnees_changes from anon, authenticated;
grant select on table public.donnees_changes to authenticated;

-- A change list applied to a document: the new document, or an error
-- (SQLSTATE 22023) that names the first bad change; nothing half applied.
create function public.apply_change_list(document jsonb, changes jsonb)
returns jsonb
language plpgsql
immutable
set search_path = ''
as $$
declare
  change jsonb;
  n integer := 0;
  op text;
  problem text;
  doc jsonb := coalesce(document, '{}'::jsonb);
  days jsonb;
  day jsonb;
  entry jsonb;
  note text;
  list jsonb;
  at integer;
  id text;
  field text;
  fields jsonb;
  record jsonb;
  target integer;
begin
  if jsonb_typeof(changes) is distinct from 'array' then
    raise exception '"changes" must be a list' using errcode = '22023';
  end if;
  if jsonb_array_length(changes) > 2000 then
    raise exception 'too many changes at once (at most 2000)' using errcode = '22023';
  end if;
  -- Every change is checked before any applies.
  for change in select value from jsonb_array_elements(changes) loop
    n := n + 1;
    if jsonb_typeof(change) <> 'object' then
      raise exception 'change %: not an object', n using errcode = '22023';
    end if;
    op := case when jsonb_typeof(change -> 'op') = 'string' then change ->> 'op' end;
    problem := null;
    if op in ('set', 'clear') then
      if jsonb_typeof(change -> 'date') is distinct from 'string' or (change ->> 'date') !~ '^\d{4}-\d{2}-\d{2}$'
         or not public.is_calendar_date(change ->> 'date') then
        problem := '"date" must be a day as yyyy-MM-dd';
      elsif jsonb_typeof(change -> 'slot') is distinct from 'string' or (change ->> 'slot') !~ '^([01]\d|2[0-3])(00|30)$' then
        problem := '"slot" must be a half hour as HHmm, minutes 00 or 30';
      elsif op = 'set' and (jsonb_typeof(change -> 'c') is distinct from 'string' or change ->> 'c' = '') then
        problem := '"c" must be a category id';
      elsif op = 'set' and change ? 'd' and jsonb_typeof(change -> 'd') <> 'string' then
        problem := '"d" must be a text';
      end if;
    elsif op = 'addCategory' then
      record := change -> 'category';
      if jsonb_typeof(record) is distinct from 'object' or jsonb_typeof(record -> 'id') is distinct from 'string'
         or record ->> 'id' = '' then
        problem := '"category" must be an object with a non-empty text "id"';
      else
        problem := coalesce(public.category_field_problem('name', record -> 'name'),
                            public.category_field_problem('color', record -> 'color'),
                            public.category_field_problem('type', record -> 'type'));
      end if;
    elsif op in ('editCategory', 'moveCategory', 'removeCategory') then
      if jsonb_typeof(change -> 'id') is distinct from 'string' or change ->> 'id' = '' then
        problem := '"id" must be a non-empty text';
      elsif op = 'editCategory' then
        for field in select key from jsonb_each(change) where key not in ('op', 'id') order by key loop
          problem := coalesce(problem, public.category_field_problem(field, change -> field));
        end loop;
        if problem is null and not exists (select from jsonb_each(change) where key not in ('op', 'id')) then
          problem := 'nothing to change';
        end if;
      elsif op = 'moveCategory' and (jsonb_typeof(change -> 'to') is distinct from 'number'
                                     or (change ->> 'to')::numeric < 0 or (change ->> 'to')::numeric <> trunc((change ->> 'to')::numeric)) then
        problem := '"to" must be a position from 0';
      end if;
    elsif op = 'counters' then
      if jsonb_typeof(change -> 'date') is distinct from 'string' or (change ->> 'date') !~ '^\d{4}-\d{2}-\d{2}$'
         or not public.is_calendar_date(change ->> 'date') then
        problem := '"date" must be a day as yyyy-MM-dd';
      else
        for field in select key from jsonb_each(change) where key not in ('op', 'date') order by key loop
          if problem is null and field not in ('shown', 'ignored', 'scored') then
            problem := format('"%s" is not a counter', field);
          elsif problem is null and (jsonb_typeof(change -> field) <> 'number' or (change ->> field)::numeric < 0
                                     or (change ->> field)::numeric <> trunc((change ->> field)::numeric)) then
            problem := format('"%s" must be a count from 0', field);
          end if;
        end loop;
        if problem is null and not exists (select from jsonb_each(change) where key not in ('op', 'date')) then
          problem := 'nothing to change';
        end if;
      end if;
    elsif op = 'setting' then
      if jsonb_typeof(change -> 'key') is distinct from 'string' or change ->> 'key' in ('', 'categories', 'days', 'meta') then
        problem := '"key" must name a member other than "categories", "days" and "meta"';
      end if;
    else
      problem := 'unknown "op"';
    end if;
    if problem is not null then
      raise exception 'change %: %', n, problem using errcode = '22023';
    end if;
  end loop;

  for change in select value from jsonb_array_elements(changes) loop
    op := change ->> 'op';
    if op = 'set' then
      days := case when jsonb_typeof(doc -> 'days') = 'object' then doc -> 'days' else '{}' end;
      day := case when jsonb_typeof(days -> (change ->> 'date')) = 'object' then days -> (change ->> 'date') else '{}' end;
      entry := case when jsonb_typeof(day -> (change ->> 'slot')) = 'object' then day -> (change ->> 'slot') else '{}' end;
      entry := jsonb_set(entry, '{c}', change -> 'c');
      -- The note as the app keeps it: trimmed, at most 120 characters, none when blank.
      note := left(regexp_replace(coalesce(change ->> 'd', ''), '^\s+|\s+$', '', 'g'), 120);
      entry := case when note = '' then entry - 'd' else jsonb_set(entry, '{d}', to_jsonb(note)) end;
      day := jsonb_set(day, array[change ->> 'slot'], entry);
      days := jsonb_set(days, array[change ->> 'date'], day);
      doc := jsonb_set(doc, '{days}', days);
    elsif op = 'clear' then
      days := case when jsonb_typeof(doc -> 'days') = 'object' then doc -> 'days' else '{}' end;
      day := case when jsonb_typeof(days -> (change ->> 'date')) = 'object' then days -> (change ->> 'date') else '{}' end;
      if day ? (change ->> 'slot') then
        day := day - (change ->> 'slot');
        days := case when day = '{}' then days - (change ->> 'date') else jsonb_set(days, array[change ->> 'date'], day) end;
        doc := jsonb_set(doc, '{days}', days);
      end if;
    elsif op = 'counters' then
      fields := case when jsonb_typeof(doc -> 'meta') = 'object' then doc -> 'meta' else '{}' end;       -- meta
      list := case when jsonb_typeof(fields -> 'popups') = 'object' then fields -> 'popups' else '{}' end; -- popups
      day := case when jsonb_typeof(list -> (change ->> 'date')) = 'object' then list -> (change ->> 'date') else '{}' end;
      day := day || (change - 'op' - 'date');
      list := jsonb_set(list, array[change ->> 'date'], day);
      fields := jsonb_set(fields, '{popups}', list);
      doc := jsonb_set(doc, '{meta}', fields);
    elsif op = 'setting' then
      doc := case when change ? 'value' then jsonb_set(doc, array[change ->> 'key'], change -> 'value')
                  else doc - (change ->> 'key') end;
    else
      list := case when jsonb_typeof(doc -> 'categories') = 'array' then doc -> 'categories' else '[]' end;
      id := case when op = 'addCategory' then change -> 'category' ->> 'id' else change ->> 'id' end;
      select min(ordinality - 1) into at from jsonb_array_elements(list) with ordinality
        where jsonb_typeof(value) = 'object' and value -> 'id' = to_jsonb(id);
      if op = 'addCategory' then
        if at is not null then
          raise exception 'a category "%" exists already', id using errcode = '22023';
        end if;
        list := list || jsonb_build_array(change -> 'category');
      elsif at is null then
        continue; -- another window may have removed it meanwhile
      elsif op = 'editCategory' then
        fields := change - 'op' - 'id';
        list := jsonb_set(list, array[at::text], (list -> at) || fields);
      elsif op = 'removeCategory' then
        list := list - at;
      else -- moveCategory
        record := list -> at;
        list := list - at;
        target := least((change ->> 'to')::numeric, jsonb_array_length(list))::integer;
        list := (select coalesce(jsonb_agg(value order by ordinality), '[]') from jsonb_array_elements(list) with ordinality where ordinality <= target)
                || jsonb_build_array(record)
                || (select coalesce(jsonb_agg(value order by ordinality), '[]') from jsonb_array_elements(list) with ordinality where ordinality > target);
      end if;
      doc := jsonb_set(doc, '{categories}', list);
    end if;
  end loop;
  return doc;
end
$$;

create function public.is_calendar_date(text text)
returns boolean
language plpgsql
immutable
set search_path = ''
as $$
begin
  perform to_date(text, 'YYYY-MM-DD');
  return to_char(to_date(text, 'YYYY-MM-DD'), 'YYYY-MM-DD') = text;
exception when others then
  return false;
end
$$;

-- What a category field must hold; null when it does.
create function public.category_field_problem(name text, value jsonb)
returns text
language sql
immutable
set search_path = ''
as $$
  select case name
    when 'name' then case when jsonb_typeof(value) = 'string' and value #>> '{}' <> '' then null
                          else '"name" must be a non-empty text' end
    when 'color' then case when jsonb_typeof(value) = 'string' and value #>> '{}' ~ '^#[0-9a-fA-F]{6}$' then null
                           else '"color" must be "#" and six hexadecimal digits' end
    when 'type' then case when value in ('"V"'::jsonb, '"P"'::jsonb) then null else '"type" must be "V" or "P"' end
    when 'archived' then case when jsonb_typeof(value) = 'boolean' then null else '"archived" must be true or false' end
    else format('"%s" is not a category field that can change', name)
  end
$$;

-- Applies the signed-in user's change list to their row, only when the row
-- is at `expected_version`, and logs it under the new version. The client
-- makes `change_id`: a list already applied (an answer lost on the way) is
-- not applied again, and its version comes back.
--
-- The answer: {"updated_at": the row's version now, "applied": true} when
-- this call applied it; {"updated_at": the version it made then, "applied":
-- true, "repeated": true} for a list applied before; {"updated_at", "applied": false} when the row
-- was at another version (read the changes since, merge, send again), or
-- with "updated_at" null when the user has no row yet (a first upload goes
-- whole). A bad change list: SQLSTATE 22023, which the REST layer answers
-- with status 400.
create function public.apply_changes(expected_version timestamptz, change_id text, changes jsonb)
returns jsonb
language plpgsql
security definer
set search_path = ''
as $$
declare
  uid uuid := auth.uid();
  current_version timestamptz;
  document jsonb;
  new_version timestamptz;
begin
  if uid is null then
    raise exception 'not signed in' using errcode = '42501';
  end if;
  if change_id is null or change_id = '' then
    raise exception 'a change list needs its id' using errcode = '22023';
  end if;
  select c.version into new_version from public.donnees_changes c where c.user_id = uid and c.change_id = apply_changes.change_id;
  if found then
    return jsonb_build_object('updated_at', new_version, 'applied', true, 'repeated', true);
  end if;
  select d.contenu, d.updated_at into document, current_version from public.donnees d where d.user_id = uid for update;
  if not found then
    return jsonb_build_object('updated_at', null, 'applied', false);
  end if;
  if current_version <> expected_version then
    return jsonb_build_object('updated_at', current_version, 'applied', false);
  end if;
  document := public.apply_change_list(document, changes);
  -- The trigger below logs whole-row writes; this one logs itself.
  perform set_config('quira.change_list', 'on', true);
  update public.donnees d set contenu = document where d.user_id = uid returning d.updated_at into new_version;
  perform set_config('quira.change_list', '', true);
  insert into public.donnees_changes (user_id, version, change_id, changes) values (uid, new_version, change_id, changes);
  -- Older than kept, or beyond the count kept: gone.
  delete from public.donnees_changes c
    where c.user_id = uid
      and (c.created_at < clock_timestamp() - public.donnees_changes_kept_for()
           or c.version < (select k.version from public.donnees_changes k where k.user_id = uid
                           order by k.version desc offset public.donnees_changes_kept_count() - 1 limit 1));
  return jsonb_build_object('updated_at', new_version, 'applied', true);
end
$$;

-- What changed in the signed-in user's row since `since` (a version the
-- client holds): {"updated_at", "changes": [each change list in order]},
-- or, when the log does not reach back that far or a whole-row write came
-- in between, {"updated_at", "contenu"}: the whole row. No row: null.
create function public.changes_since(since timestamptz)
returns jsonb
language plpgsql
stable
security definer
set search_path = ''
as $$
declare
  uid uuid := auth.uid();
  current_version timestamptz;
  document jsonb;
  lists jsonb;
begin
  select d.contenu, d.updated_at into document, current_version from public.donnees d where d.user_id = uid;
  if not found then
    return null;
  end if;
  if current_version = since then
    return jsonb_build_object('updated_at', current_version, 'changes', '[]'::jsonb);
  end if;
  if exists (select from public.donnees_changes c where c.user_id = uid and c.version = since)
     and not exists (select from public.donnees_changes c where c.user_id = uid and c.version > since and c.changes is null) then
    select jsonb_agg(c.changes order by c.version) into lists
      from public.donnees_changes c where c.user_id = uid and c.version > since;
    -- Every version after `since` is in the log: the last one is the row's.
    if (select max(c.version) from public.donnees_changes c where c.user_id = uid) = current_version then
      return jsonb_build_object('updated_at', current_version, 'changes', lists);
    end if;
  end if;
  return jsonb_build_object('updated_at', current_version, 'contenu', document);
end
$$;

-- Every other write of the row (the whole-row exchange, the online
-- dashboard, a restore, a first upload) is logged as a whole-row write.
create function public.donnees_log_whole_row()
returns trigger
language plpgsql
security definer
set search_path = ''
as $$
begin
  if current_setting('quira.change_list', true) is distinct from 'on' then
    insert into public.donnees_changes (user_id, version) values (new.user_id, new.updated_at)
      on conflict do nothing;
  end if;
  return null;
end
$$;

create trigger donnees_log_whole_row
  after insert or update on public.donnees
  for each row execute function public.donnees_log_whole_row();

revoke all on function public.apply_change_list(jsonb, jsonb) from public, anon, authenticated;
revoke all on function public.is_calendar_date(text) from public, anon, authenticated;
revoke all on function public.category_field_problem(text, jsonb) from public, anon, authenticated;
revoke all on function public.donnees_log_whole_row() from public, anon, authenticated;
revoke all on function public.donnees_changes_kept_for() from public, anon, authenticated;
revoke all on function public.donnees_changes_kept_count() from public, anon, authenticated;
revoke all on function public.apply_changes(timestamptz, text, jsonb) from public, anon;
revoke all on function public.changes_since(timestamptz) from public, anon;
grant execute on function public.apply_changes(timestamptz, text, jsonb) to authenticated;
grant execute on function public.changes_since(timestamptz) to authenticated;
