import { useEffect } from "react";
import { Link, useLocation, useNavigate, useRouteError } from "react-router";

// A screen that fails while it is drawn is replaced by this view; the error goes to the console.
export function RootErrorView() {
  const error = useRouteError();
  const navigate = useNavigate();
  const location = useLocation();
  useEffect(() => {
    console.error(error);
  }, [error]);
  return (
    <div className="root-error" role="alert">
      <h1>This page didn't load</h1>
      <p>Something went wrong on our end. You can try refreshing or head back home.</p>
      <div className="root-error-actions">
        <button
          type="button"
          className="kit-button kit-button-primary"
          onClick={() => navigate(location.pathname, { replace: true })}
        >
          Try again
        </button>
        <button type="button" className="kit-button kit-button-quiet" onClick={() => navigate("/")}>
          Go home
        </button>
      </div>
    </div>
  );
}

export function NotFoundView() {
  return (
    <div className="root-error">
      <p className="root-error-code">404</p>
      <h1>Page not found</h1>
      <p>The page you're looking for doesn't exist or has been moved.</p>
      <Link to="/" className="kit-button kit-button-primary">
        Go home
      </Link>
    </div>
  );
}
