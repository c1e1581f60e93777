-- The data side of the operational-users function: an administrator of a store creates an
-- operator's account (its password hash made by the caller, never the password) with its role in
-- the store, or resets the password of an account created in that store. Refusals are P0001 with
-- the code as the message and the text as the detail. Only the service role may run it: the
-- function's front checks the request and calls it with the caller's claims.

create or replace function public.operational_users_v1(_action text, _payload jsonb) returns jsonb
language plpgsql security definer set search_path = public, pg_temp
as $$
declare
  store uuid;
  caller_role text;
  target uuid;
  operation text;
  new_name text;
  new_email text;
  new_role text;
  new_permissions jsonb;
  hash text;
  request jsonb;
  answer jsonb;
  allowed boolean;
begin
  if auth.uid() is null then
    raise exception using errcode = 'P0001', message = 'unauthorized', detail = 'Entre novamente na conta.';
  end if;
  begin
    store := (_payload ->> 'store')::uuid;
  exception when invalid_text_representation then
    raise exception using errcode = 'P0001', message = 'invalid', detail = 'Estabelecimento inválido.';
  end;
  select r.role into caller_role from public.user_roles r
   where r.establishment_id = store and r.user_id = auth.uid();
  if caller_role is null then
    raise exception using errcode = 'P0001', message = 'store_access_denied',
      detail = 'A conta autenticada não possui acesso autorizado a este estabelecimento.';
  end if;
  if caller_role <> 'admin' then
    raise exception using errcode = 'P0001', message = 'admin_permission_required',
      detail = 'Exige administrador ativo desta loja.';
  end if;
  -- Where the store keeps operational records, the administrator's own record must be active and
  -- grant users.manage. Looked up by name so that this file stands without them.
  if to_regprocedure('vexul_private.operator_has_permission(uuid, text)') is not null then
    execute 'select vexul_private.operator_has_permission($1, $2)' into allowed using store, 'users.manage';
    if not allowed then
      raise exception using errcode = 'P0001', message = 'admin_permission_required',
        detail = 'Exige administrador ativo desta loja com permissão users.manage.';
    end if;
  end if;

  if _action = 'capabilities' then
    return jsonb_build_object('ok', true, 'permissions_schema', 1);
  end if;

  hash := _payload ->> 'password_hash';
  if hash is null or left(hash, 10) <> '$argon2id$' then
    raise exception using errcode = 'P0001', message = 'invalid', detail = 'Senha ausente.';
  end if;

  if _action = 'create' then
    operation := _payload ->> 'operation';
    new_name := btrim(coalesce(_payload ->> 'name', ''));
    new_email := lower(btrim(coalesce(_payload ->> 'email', '')));
    new_role := _payload ->> 'role';
    new_permissions := _payload -> 'permissions';
    if operation is null or operation !~ '^[0-9a-fA-F]{8}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{12}$' then
      raise exception using errcode = 'P0001', message = 'invalid', detail = 'Identificador da operação inválido.';
    end if;
    if length(new_name) not between 1 and 180 then
      raise exception using errcode = 'P0001', message = 'invalid', detail = 'Informe o nome completo (até 180 caracteres).';
    end if;
    if new_role is null or new_role not in ('admin', 'manager', 'operator') then
      raise exception using errcode = 'P0001', message = 'invalid', detail = 'Perfil inválido.';
    end if;
    if (_payload -> 'active') is distinct from 'true'::jsonb then
      raise exception using errcode = 'P0001', message = 'invalid', detail = 'A nova conta deve ser criada ativa.';
    end if;
    if new_permissions is not null and (jsonb_typeof(new_permissions) <> 'object'
        or exists (select 1 from jsonb_each(new_permissions) p where jsonb_typeof(p.value) <> 'boolean')) then
      raise exception using errcode = 'P0001', message = 'invalid', detail = 'Permissões inválidas.';
    end if;
    request := jsonb_build_object('name', new_name, 'email', new_email, 'role', new_role, 'active', true,
                                  'permissions', new_permissions);
    answer := vexul_private.replayed_answer(store, 'operational_users.create', lower(operation), request,
                                            'operation_conflict');
    if answer is not null then
      return answer;
    end if;
    if exists (select 1 from auth.users u where lower(u.email) = new_email) then
      raise exception using errcode = 'P0001', message = 'account_exists',
        detail = 'Este e-mail já possui conta.';
    end if;
    target := gen_random_uuid();
    insert into auth.users (id, email, encrypted_password, email_confirmed_at, raw_app_meta_data, raw_user_meta_data)
    values (target, new_email, hash, now(),
            jsonb_build_object('provider', 'email', 'providers', jsonb_build_array('email'), 'vexul_store', store),
            jsonb_build_object('name', new_name, 'full_name', new_name));
    insert into public.user_roles (user_id, establishment_id, role) values (target, store, new_role);
    -- The role's insert made the account's operational record; it takes the requested name and
    -- permissions (an administrator's two rights stay with administrators).
    if new_permissions is not null and new_role <> 'admin' then
      new_permissions := new_permissions || '{"users.manage": false, "settings.manage": false}'::jsonb;
    end if;
    if to_regclass('public.operational_records') is not null then
      execute 'update public.operational_records set document = document || jsonb_build_object(''name'', $3::text)'
              ' || case when $4::jsonb is null then ''{}''::jsonb'
              '         else jsonb_build_object(''permissions'', (document -> ''permissions'') || $4::jsonb) end'
              ' where establishment_id = $1 and kind = ''user'' and id = $2'
        using store, target, new_name, new_permissions;
    end if;
    answer := jsonb_build_object('ok', true, 'record', jsonb_build_object(
      'id', target, 'kind', 'user', 'name', new_name, 'login', new_email, 'role', new_role, 'active', true,
      'permissions', coalesce(new_permissions, '{}'::jsonb)));
    return vexul_private.remember_answer(store, 'operational_users.create', lower(operation), request, answer);
  end if;

  if _action = 'reset' then
    begin
      target := (_payload ->> 'id')::uuid;
    exception when invalid_text_representation then
      raise exception using errcode = 'P0001', message = 'invalid', detail = 'Usuário inválido.';
    end;
    -- Only an account this store created: an administrator never takes over an account that came
    -- from elsewhere (another store's owner, say) by resetting its password.
    if not exists (select 1 from auth.users u join public.user_roles r on r.user_id = u.id
                    where u.id = target and r.establishment_id = store
                      and u.raw_app_meta_data ->> 'vexul_store' = store::text) then
      raise exception using errcode = 'P0001', message = 'account_not_managed',
        detail = 'Somente contas criadas nesta loja podem ter a senha redefinida aqui.';
    end if;
    update auth.users set encrypted_password = hash, updated_at = now() where id = target;
    -- The old password's sessions end with it.
    delete from auth.sessions s where s.user_id = target;
    return jsonb_build_object('ok', true);
  end if;

  raise exception using errcode = 'P0001', message = 'invalid', detail = 'Ação desconhecida.';
end
$$;

revoke execute on function public.operational_users_v1(text, jsonb) from public, anon, authenticated;
grant execute on function public.operational_users_v1(text, jsonb) to service_role;
