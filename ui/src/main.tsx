import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import './styles.css';

function Root() {
  return <main className="vexul-root">VEXUL Zaduza Duzivuzed</main>;
}

const container = document.getElementById('root');
if (container) {
  createRoot(container).render(
    <StrictMode>
      <Root />
    </StrictMode>,
  );
}
