-- Least privilege, as a hosted project has it: the front logs in as `authenticator`, a role with
-- no rights of its own that can only become one of the API roles, and what the migrations make is
-- owned by `vexul_owner`, no superuser (the migration step hands it over after every run). An
-- existing role of either name is brought to these attributes. Like 000, never applied to a hosted
-- project, whose platform has its own `authenticator`.

do $$
begin
  if not exists (select 1 from pg_roles where rolname = 'authenticator') then
    create role authenticator login noinherit;
  end if;
  if not exists (select 1 from pg_roles where rolname = 'vexul_owner') then
    create role vexul_owner nologin;
  end if;
end
$$;
alter role authenticator with login noinherit nosuperuser nocreatedb nocreaterole noreplication nobypassrls;
alter role vexul_owner with nologin nosuperuser nocreatedb nocreaterole noreplication nobypassrls;
grant anon, authenticated, service_role to authenticator;

-- The auth API is the front's own: it reaches its tables as `service_role`, which no API route
-- gives a caller. The tables stay closed to the other roles (001).
grant select, insert, update, delete on auth.users, auth.sessions, auth.refresh_tokens, auth.one_time_tokens
  to service_role;
alter default privileges in schema auth grant select, insert, update, delete on tables to service_role;
