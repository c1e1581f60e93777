import { useState } from "react";
import { createMemoryRouter, Outlet, RouterProvider } from "react-router";
import { NotFoundView, RootErrorView } from "./error_views";
import { MainShell } from "./main_shell";
import { SECTIONS } from "../../session/sections";

// The main window's routes, one per section; the router lives in memory and starts at "/".
export function make_main_router(initial = "/") {
  return createMemoryRouter(
    [
      {
        path: "/",
        element: <Outlet />,
        errorElement: <RootErrorView />,
        children: [
          ...SECTIONS.map((section) =>
            section.route === "/"
              ? { index: true, element: <MainShell key={section.key} section={section.key} /> }
              : {
                  path: section.route.slice(1),
                  element: <MainShell key={section.key} section={section.key} />,
                },
          ),
          { path: "*", element: <NotFoundView /> },
        ],
      },
    ],
    { initialEntries: [initial] },
  );
}

export function MainApp({ initial }: { initial?: string }) {
  const [router] = useState(() => make_main_router(initial));
  return <RouterProvider router={router} />;
}

export default MainApp;
