-- The store profile (the shop's commercial identity and contact data) as the cloud keeps it: the
-- `store_profile` preference, whose revision every terminal's edit is measured against. An edit
-- comes whole (with or without the profile it started from) or field by field against the last
-- profile the terminal saw confirmed; edits that do not overlap merge, edits of one field to two
-- values are a conflict for the shop to review.

-- The members an edit changes from its base, each with its new value (null for a member the edit
-- removes).
create function vexul_private.profile_changes(_base jsonb, _document jsonb) returns jsonb
language sql immutable
as $$
  select coalesce(jsonb_object_agg(k, _document -> k), '{}'::jsonb)
    from (select jsonb_object_keys(_base) union select jsonb_object_keys(_document)) as keys(k)
   where (_base -> k) is distinct from (_document -> k)
$$;

-- The members changed both by the edit and, since its base, by the cloud, to another value.
create function vexul_private.profile_overlaps(_current jsonb, _base jsonb, _changes jsonb) returns jsonb
language sql immutable
as $$
  select coalesce(jsonb_agg(k order by k collate "C"), '[]'::jsonb)
    from jsonb_object_keys(_changes) as k
   where (_current -> k) is distinct from (_base -> k) and (_current -> k) is distinct from (_changes -> k)
$$;

-- The current profile with the changes applied; a null change removes its member.
create function vexul_private.profile_merge(_current jsonb, _changes jsonb) returns jsonb
language sql immutable
as $$
  select jsonb_strip_nulls(_current || _changes) || coalesce(
    (select jsonb_object_agg(k, v) from jsonb_each(_current) as c(k, v)
      where v = 'null'::jsonb and not _changes ? k), '{}'::jsonb)
$$;

-- One pushed edit of the store profile.
create function public.sync_ux_operation_zip14(_store uuid, _event jsonb) returns jsonb
language plpgsql security definer set search_path = public, pg_temp
as $$
declare
  kept jsonb;
  common boolean;
  with_base boolean;
  expected bigint;
  edited jsonb;
  base jsonb;
  current_revision bigint;
  current_document jsonb;
  changes jsonb;
  overlapping jsonb;
  merged jsonb;
  answer jsonb;
begin
  -- The store profile is the administrator's, as on the terminals.
  perform vexul_private.require_role(_store, array['admin']);
  perform vexul_private.ux_caller_must(_store, array['settings.manage']);
  kept := vexul_private.ux_event_replay(_store, 'sync_ux_operation_zip14', _event);
  if kept is not null then
    return kept;
  end if;
  common := (_event ->> 'sync_contract') is not distinct from 'store_profile_common_v1';
  with_base := _event ? 'base_document';
  expected := vexul_private.ux_integer(_event -> 'expected_revision');
  edited := _event -> 'document';
  base := _event -> 'base_document';

  if (_event ->> 'key') is distinct from 'store_profile' or jsonb_typeof(edited) is distinct from 'object'
     or (with_base and jsonb_typeof(base) is distinct from 'object')
     or (common and not with_base) or expected is null or expected < 0 or expected > 9007199254740989
     or length(edited::text) > 3000000 or (not common and not vexul_private.ux_text_within(edited -> 'name', 180)) then
    answer := vexul_private.ux_answer(_event, 'error', 'invalid_event');
    return vexul_private.remember_answer(_store, 'sync_ux_operation_zip14', _event ->> 'operation', _event, answer);
  end if;

  -- A field edit made on top of another the cloud has not answered yet waits for it; the wait is
  -- no answer, so it is not kept.
  if common and jsonb_typeof(_event -> 'parent_operation') = 'string' and not exists (
       select 1 from vexul_private.applied_operations a
        where a.establishment_id = _store and a.procedure = 'sync_ux_operation_zip14'
          and a.operation_id = _event ->> 'parent_operation') then
    return vexul_private.ux_answer(_event, 'pending', 'profile_parent_pending');
  end if;

  perform vexul_private.ux_lock_key(_store, 'store_profile');
  select p.revision, p.document into current_revision, current_document from public.ux_preferences p
   where p.establishment_id = _store and p.pref_key = 'store_profile';
  current_revision := coalesce(current_revision, 0);
  current_document := coalesce(current_document, '{}'::jsonb);

  if current_revision < expected or (not with_base and current_revision <> expected) then
    -- The edit builds on a revision the cloud does not hold (or, whole and without its base, on
    -- one it no longer holds).
    answer := vexul_private.ux_answer(_event, 'conflict', 'revision_conflict',
                                       jsonb_build_object('remote_revision', current_revision));
  else
    changes := case when with_base then vexul_private.profile_changes(base, edited) else null end;
    overlapping := case when with_base then vexul_private.profile_overlaps(current_document, base, changes)
                     else '[]'::jsonb end;
    if jsonb_array_length(overlapping) > 0 then
      answer := vexul_private.ux_answer(_event, 'conflict',
                                         case when common then 'field_conflict' else 'revision_conflict' end,
                                         jsonb_build_object('fields', overlapping, 'remote_revision', current_revision));
    else
      merged := case when with_base then vexul_private.profile_merge(current_document, changes) else edited end;
    end if;
    if answer is null and not vexul_private.ux_text_within(merged -> 'name', 180) then
      -- Every terminal names its binding after the profile: a profile keeps a name.
      answer := vexul_private.ux_answer(_event, 'error', 'invalid_event');
    elsif answer is null then
      insert into public.ux_preferences as p (establishment_id, pref_key, revision, document, operation_id)
      values (_store, 'store_profile', current_revision + 1, merged, _event ->> 'operation')
      on conflict (establishment_id, pref_key) do update
        set revision = excluded.revision, document = excluded.document, operation_id = excluded.operation_id,
            updated_at = now();
      answer := vexul_private.ux_answer(_event, 'accepted', null, jsonb_build_object(
        'establishment_id', _store::text,
        'operator', _event -> 'operator',
        'source_document', edited,
        'receipt_contract', case when common then 'store_profile_common_v1'
                                 when with_base then 'store_profile_v3' else 'store_profile_v2' end,
        'previous_revision', current_revision,
        'revision', current_revision + 1));
      if with_base then
        answer := answer || jsonb_build_object('base_document', base, 'base_revision', expected);
      end if;
      if common then
        answer := answer || jsonb_build_object('canonical_document', merged);
      end if;
    end if;
  end if;
  return vexul_private.remember_answer(_store, 'sync_ux_operation_zip14', _event ->> 'operation', _event, answer);
end
$$;

revoke execute on function public.sync_ux_operation_zip14(uuid, jsonb) from public, anon;
grant execute on function public.sync_ux_operation_zip14(uuid, jsonb) to authenticated;
